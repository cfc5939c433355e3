// Everything the directory server offers the modules it hosts: one include
// for the whole interface.
#ifndef DIRAPI_DIRAPI_H
#define DIRAPI_DIRAPI_H

#include "dirapi/types.h"
#include "dirapi/errors.h"
#include "dirapi/value.h"
#include "dirapi/filters.h"
#include "dirapi/buffer.h"
#include "dirapi/byte_order.h"
#include "dirapi/names.h"
#include "dirapi/events.h"
#include "dirapi/client.h"
#include "dirapi/session.h"
#include "dirapi/resolve.h"
#include "dirapi/request.h"
#include "dirapi/wire.h"
#include "dirapi/login.h"
#include "dirapi/connection.h"
#include "dirapi/server.h"
#include "dirapi/trace.h"
#include "dirapi/format.h"
#include "dirapi/clock.h"
#include "dirapi/thread_pool.h"
#include "dirapi/modules.h"
#include "dirapi/cache.h"
#include "dirapi/sem.h"
#include "dirapi/text.h"
#include "dirapi/globals.h"
// Schema, partitions and the iterator.
#include "dirapi/schema.h"
#include "dirapi/partition.h"
#include "dirapi/iterator.h"

#include "dirapi/entries.h"

#endif

// The command channel: command documents written as values of the Driver
// Set's "Vantix-Command" are answered with a "Vantix-Response" value on the
// same entry, and the command value is removed once its response is stored.
// Responses older than a day are removed before each command is answered.
//
// The module worker opens the channel (KTInitializeCommandHandling), answers
// the commands already pending (KTProcessCommands) and closes it
// (KTShutdownCommandHandling); between open and close the value handler
// answers new commands on server work threads. Each command value is
// answered once while the channel is open, whichever of the two sees it
// first.
//
// Who may command: whoever the directory lets write "Vantix-Command" on the
// Driver Set (the server offers no rights check to the module); the entry id
// of the writer is traced with each command.
#ifndef KTDIM_COMMAND_COMMAND_CHANNEL_H
#define KTDIM_COMMAND_COMMAND_CHANNEL_H

#include <stdint.h>

#include "dirapi/events.h"
#include "dirapi/types.h"

// Creates the processor with its three commands, looks up the two
// attributes and registers the value handler. 0, -150, or the first
// directory error (the processor is then gone).
int KTInitializeCommandHandling(KEM_ModHandle module);
// Answers the pending command values of the Driver Set, oldest first (equal
// stamps in reading order). Returns 0.
int KTProcessCommands(void);
// Unregisters the value handler, waits for the calls of it in progress and
// deletes the processor. Nothing when the channel is not open.
void KTShutdownCommandHandling(void);

// Answers one command document of the context's entry: adds the response
// value, then removes the command value. A response that cannot be stored
// leaves the command value for the next start.
void processCommandDocument(DDCContext context, const DSETimeStamp* stamp,
                            const unsigned char* command, int size);
// Removes the Driver Set's response values stamped 86400 seconds or more
// before the server's time.
void removeOldResponses(void);

// The value handler (event 5, work threads); returns 0.
int KTCommandValueHandler(uint32_t type, uint32_t size, const void* data, int priority);

#endif

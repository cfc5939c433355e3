// Error codes of the directory's error space. DDC, DDS, cache and name
// functions return 0 or one of these negative codes; the engine module
// returns them as well, next to codes of its own (listed last). Platform
// functions (KEM_, LM) return the platform's codes of platform/kem.h.
#ifndef DIRAPI_ERRORS_H
#define DIRAPI_ERRORS_H

// --- returned by the server ---
#define DDS_ERR_NO_MEMORY            (-150)  // out of memory
#define DDS_ERR_CACHE_BUSY           (-162)  // the event cache is busy: try again
#define DDS_ERR_BAD_CONTEXT          (-303)  // not a live context handle
#define DDS_ERR_NO_SUCH_ENTRY        (-601)  // no such entry
#define DDS_ERR_NO_SUCH_VALUE        (-602)  // no such value
#define DDS_ERR_NO_SUCH_ATTRIBUTE    (-603)  // no such attribute
#define DDS_ERR_NO_SUCH_CLASS        (-604)  // no such class
#define DDS_ERR_ENTRY_EXISTS         (-606)  // an entry of that name exists
#define DDS_ERR_ILLEGAL_NAME         (-610)  // a name that cannot be parsed or is empty
#define DDS_ERR_SYNTAX_VIOLATION     (-613)  // a value that its syntax does not allow
#define DDS_ERR_DUPLICATE_VALUE      (-614)  // the attribute holds that value already
#define DDS_ERR_NOT_LEAF             (-629)  // the entry has subordinates
#define DDS_ERR_SYSTEM_FAILURE       (-632)  // the store failed
#define DDS_ERR_NO_CHARACTER_MAPPING (-638)  // a character without a form in the code page
#define DDS_ERR_INVALID_REQUEST      (-641)  // a request the server does not accept
#define DDS_ERR_INSUFFICIENT_BUFFER  (-649)  // the result does not fit the buffer
#define DDS_ERR_CACHE_REVISION       (-707)  // the cache file has another revision
#define DDS_ERR_CACHE_EMPTY          (-734)  // nothing to read in the cache

// --- set by the engine module itself ---
#define KT_ERR_SEM_COUNT             (-290)  // a semaphore count above 1
#define KT_ERR_JAVA_EXCEPTION        (-292)  // a Java exception was pending
#define KT_ERR_NO_EVENT_ARRAY        (-293)  // the event's byte array could not be made
#define KT_ERR_NO_DRIVER_METHOD      (-294)  // a Driver method is missing
#define KT_ERR_NO_DRIVER_OBJECT      (-295)  // the Driver object could not be built
#define KT_ERR_NO_DRIVER_CLASS       (-296)  // the Driver class or its constructor is missing
#define KT_ERR_JVM_ATTACH            (-297)  // the Java machine could not be attached or loaded
#define KT_ERR_JVM_REGISTER          (-298)  // natives not registered, or the loader said -2
#define KT_ERR_JVM_LOAD              (-299)  // the loader said -1
#define KT_ERR_MORE_THAN_ONE         (-611)  // more than one object where one is allowed
#define KT_ERR_DRIVER_STOPPED        (-621)  // the driver stopped
#define KT_ERR_QUEUE_EMPTY           (-754)  // no event queued
#define KT_ERR_ENGINE                (-783)  // a step of the module's start failed
#define KT_ERR_NO_LIBRARY_SESSION    (-1496) // the cryptographic library is not started
#define KT_ERR_NULL_ARGUMENT         (-1422) // a required argument is null

#endif

// The command processor: turns one command document (the bytes of a
// "Vantix-Command" value) into its response document (the bytes of a
// "Vantix-Response" value). Each command element is answered by the handler
// named like its tag; the driver-state commands write the requested
// integration state of a driver of the Driver Set.
//
// The processor and its handlers are built once when the channel opens and
// only read afterwards: processCommand may run on several threads at once.
// Response bytes are the caller's, released with destroyResponseBytes.
#ifndef KTDIM_COMMAND_COMMAND_PROCESSOR_H
#define KTDIM_COMMAND_COMMAND_PROCESSOR_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "dirapi/types.h"
#include "vantix/dom.h"
#include "vantix/qel_dtd.h"

// Status levels of a response's "status" elements.
enum STATUS_LEVEL { SL_SUCCESS = 0, SL_WARNING = 1, SL_ERROR = 2, SL_FATAL = 3, SL_RETRY = 4 };

// The response given when the real one cannot be built (117 bytes, no
// terminator counted).
extern const unsigned char KTCommandFallbackResponse[];
constexpr int KTCommandFallbackResponseSize = 117;

// One command: its element name and what answering it does.
class KTCommandHandler {
 public:
  // Releases the handler.
  virtual void destroy() = 0;
  // The command's element name.
  virtual const unsigned short* getCommandName() const = 0;
  // Answers `command` with one status element appended to `response`.
  virtual void handleCommand(DOM::Element* command, const unsigned short* commandId,
                             DOM::Element* response, const DSETimeStamp* timestamp) = 0;
  virtual ~KTCommandHandler() = default;
};

// Requests an integration state for the driver a command names.
class CmdSetDriverState : public KTCommandHandler {
 public:
  CmdSetDriverState();
  void destroy() override;

 protected:
  // Checks the driver's current state and start option against
  // `requestedState`, writes it when allowed, and appends the status.
  void setDriverState(DOM::Element* command, uint32_t requestedState,
                      const unsigned short* commandId, DOM::Element* response,
                      const DSETimeStamp* timestamp);
  const QelDtd* qelDtd;
};

// "driver-start": state 1.
class CmdDriverStart : public CmdSetDriverState {
 public:
  const unsigned short* getCommandName() const override;
  void handleCommand(DOM::Element* command, const unsigned short* commandId,
                     DOM::Element* response, const DSETimeStamp* timestamp) override;
};

// "driver-stop": state 3.
class CmdDriverStop : public CmdSetDriverState {
 public:
  const unsigned short* getCommandName() const override;
  void handleCommand(DOM::Element* command, const unsigned short* commandId,
                     DOM::Element* response, const DSETimeStamp* timestamp) override;
};

// "driver-get-schema": state 11.
class CmdDriverGetSchema : public CmdSetDriverState {
 public:
  const unsigned short* getCommandName() const override;
  void handleCommand(DOM::Element* command, const unsigned short* commandId,
                     DOM::Element* response, const DSETimeStamp* timestamp) override;
};

class KTCommandProcessor {
 public:
  KTCommandProcessor();
  ~KTCommandProcessor();
  KTCommandProcessor(const KTCommandProcessor&) = delete;
  KTCommandProcessor& operator=(const KTCommandProcessor&) = delete;

  // The response to the command document of `size` bytes stamped `stamp`;
  // *responseSize receives its length. Never null: when the response cannot
  // be built, the fixed fall-back text.
  unsigned char* processCommand(const unsigned char* bytes, int size, const DSETimeStamp& stamp,
                                int& responseSize);
  // Releases response bytes (not the fall-back text) and nulls the pointer.
  static void destroyResponseBytes(unsigned char*& bytes, int size);
  // Takes ownership of a handler; false (handler destroyed) when it cannot
  // be stored.
  bool addHandler(KTCommandHandler* handler);
  // The first handler whose name equals `name`, or null.
  KTCommandHandler* findHandler(const unsigned short* name) const;
  // A new document with an empty "vantix-response" root; returns the root,
  // or null.
  DOM::Element* constructResponse();

  // Appends a "status" element to `parent`: "level", "command-id" (or
  // "unknown"), "timestamp" ("seconds#event", or the server's time and 0
  // without a stamp) and, when given, `text`. Returns it, or null.
  static DOM::Element* addStatus(DOM::Element* parent, STATUS_LEVEL level,
                                 const DSETimeStamp* stamp, const unsigned short* commandId,
                                 const unsigned short* text);
  // The delimiter set of an "rdn-format" value (null: typeless dot).
  static const unicode* getDNDelims(const unsigned short* format);
  // Traces every status element of `node`, its following siblings and
  // their children.
  static void traceResponse(DOM::Node* node);

 private:
  std::vector<KTCommandHandler*> handlers;
  const QelDtd* qelDtd;
  // The level words, by STATUS_LEVEL.
  static const unicode* levelTable[5];
};

namespace ktdim {
namespace command {

// Allocates the block a response is copied into (operator new[] with
// nothrow unless a test replaces it).
using ResponseAllocator = unsigned char* (*)(size_t size);
extern ResponseAllocator responseAllocator;

}  // namespace command
}  // namespace ktdim

#endif

// DriverState: the hosted driver's saved state, the elements "driver-state",
// "subscriber-state" and "publisher-state" that the shim returns under
// "init-params" and expects back in its init documents. The latest copy of
// each is kept in memory and in the file "state_<driver DN>.xml" (in the
// working folder unless another folder is given), whose root is
// "init-params".
//
// The driver host takes the elements from shim results and publisher
// documents (setState), puts them back into init documents (getState),
// attaches them to replies that carry the state (addState) and writes the
// file after changes (writeState). The file is replaced as a whole: written
// to a temporary file in the same folder, synced and renamed over the old
// one, so a crash never leaves half a state file (a temporary file that a
// killed write left behind is removed when the next DriverState for the
// same file is made); a write that fails is logged and the copy stays
// marked as changed, so the next write tries again.
//
// The file is read only when it is a regular file: never through a
// symbolic link at its name, never blocking on a FIFO; anything else at the
// name is refused with an error (the driver does not start).
//
// Documents handed in stay the caller's; the tracer is not owned and must
// outlive the object. Thread-safety: the driver thread and the publisher
// thread may share one object; every operation on the copy and every write
// of the file is serialised by one light mutex, held only for the
// operation's own work (taken alone).
#ifndef RVTX_DRIVER_STATE_H
#define RVTX_DRIVER_STATE_H

#include <memory>
#include <string>

#include "platform/kem.h"
#include "rvtx/kem_handles.h"
#include "vantix/dom.h"
#include "vantix/qel_dtd.h"
#include "vantix/trace.h"
#include "vantix/tstring.h"
#include "vantix/xml_document.h"

class DriverState {
 public:
  // Builds the file name, removes this file's stale temporary files and
  // reads the file (creating it empty when it does not exist). folder null
  // or "" is the working folder. Throws kem_error_code when the gate cannot
  // be made, system_error_code when the file neither exists nor can be
  // created, runtime_error_code "Unable to read driver state file '<name>':
  // ..." when something other than a regular file is at the name. A file
  // that does not hold an "init-params" root is ignored (logged as an error
  // when it is not empty).
  DriverState(const unsigned short* driverDn, Trace* tr, const char* folder = nullptr);
  // Writes the state a last time, then releases the copy and the gate.
  ~DriverState();
  DriverState(const DriverState&) = delete;
  DriverState& operator=(const DriverState&) = delete;

  // Takes every state element under every "init-params" of the document into
  // the copy, replacing the saved element of the same name. Null changes
  // nothing.
  void setState(XmlDocument* srcDoc);
  // Replaces each state element in the first "init-params" of the init
  // document by the saved one of that name, when one is saved; adds none.
  void getState(XmlDocument* destDoc) const;
  // Attaches all saved state elements, in the order driver, subscriber,
  // publisher, to the "init-params" (event-id "write state") of the first
  // "output" element, else of the first "input" element; stale state
  // elements there are removed first.
  void addState(DOM::Document* doc) const;
  // Writes the copy to the file when it changed since the last write. True
  // when the file is up to date; false when the write failed (logged; the
  // copy stays changed). A state larger than kMaxStateFileSize is not
  // written (it could not be read back): the file keeps the last state, and
  // the refusal's text waits for takeRefusal.
  bool writeState() const;
  // The text of the last write refused for its size, once; "" when none.
  std::string takeRefusal() const;
  // Whether the first "input" element of a publisher document holds nothing
  // but "init-params" (text and comments aside). False without "input".
  static bool isOnlyState(XmlDocument* doc);

  // The path of the state file.
  const tcstring& getFilename() const { return filename; }
  // "state_" + the DN in the local code page + ".xml" under folder, with
  // every "\", "/", "?" and "*" of the name made "_".
  static tcstring constructPlatformFilename(const unsigned short* driverDn, const char* folder);

  // The state element names, in the order they are attached.
  static const unicode* const* stateElements();
  static constexpr int kStateElementCount = 3;
  // Largest state file read back, and so the largest state written; a
  // larger file is ignored as not valid (and logged).
  static constexpr long kMaxStateFileSize = 64L * 1024 * 1024;
  // The limit in force (kMaxStateFileSize unless set; for tests), for
  // reading and writing alike.
  static void setFileSizeLimit(long bytes);
  static long fileSizeLimit();
  // The name prefix of the temporary files of a state file (the path's
  // last part decides): ".state_" and 16 hex digits of its digest, "_".
  static std::string temporaryPrefix(const tcstring& path);

 private:
  void readState();
  // Throws runtime_error_code "Unable to read driver state file '<name>': why".
  [[noreturn]] void refuse(const char* why) const;
  std::string folderPath() const;
  void removeStaleTemporaries() const;
  // Under gate: a state document with an empty "init-params" root.
  bool ensureStateDocument();
  // The saved element of that name, or null (under gate).
  DOM::Element* savedElement(const unicode* name) const;
  bool writeFile(const unsigned char* bytes, int length) const;

  struct ReleaseDocument {
    void operator()(DOM::Document* d) const { d->destroy(); }
  };

  tcstring filename;
  Trace* tracer;                   // not owned; may be null
  std::unique_ptr<DOM::Document, ReleaseDocument> stateDocument;  // null when nothing is saved
  mutable bool dirty;              // the copy differs from the file
  const QelDtd* qelDtd;
  KemLMutex gate;
  tcstring folderName;             // folder of the file ("" = working folder)
  mutable std::string refusal;     // last write refused for its size; under gate
};

#endif

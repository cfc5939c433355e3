// The driver state file and its in-memory copy.
#include "rvtx/driver_state.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "rvtx/fd_io.h"
#include "rvtx/file_error.h"
#include "rvtx/lmutex_hold.h"
#include "rvtx/status_log.h"
#include "vantix/char_encoder.h"
#include "vantix/dom_impl.h"
#include "vantix/dom_writer.h"
#include "vantix/error_code.h"
#include "vantix/stream.h"
#include "vantix/yqz_util.h"

namespace {

// Keeps the driver, subscriber and publisher state elements of one driver in a DOM document and
// mirrors them in an XML file. Construction clears leftovers of interrupted writes and reads the
// file; setState then copies state elements in and marks the copy dirty, while getState and
// addState clone them out into other documents. writeState, also run at destruction, turns a dirty
// copy into bytes and replaces the file through a temporary one and a rename. After construction
// the gate guards the document, the dirty flag and the refusal text, and nodes cross between
// documents only as clones.
bool sameName(DOM::Node* node, const unicode* name) {
  const unicode* nodeName = node->getNodeName();
  return nodeName != nullptr && DSunicmp(nodeName, name) == 0;
}

bool isElementNamed(DOM::Node* node, const unicode* name) {
  return node->getNodeType() == DOM::ELEMENT_NODE && sameName(node, name);
}

// Index of the state element the node is, or -1.
int stateIndex(DOM::Node* node) {
  if (node->getNodeType() != DOM::ELEMENT_NODE) return -1;
  const unicode* const* names = DriverState::stateElements();
  // The index found here is the position in stateElements(), so callers can use it to look up the
  // saved element of the same name.
  for (int i = 0; i < DriverState::kStateElementCount; ++i) {
    if (sameName(node, names[i])) return i;
  }
  return -1;
}

// The first element of that name in the document or under the element.
DOM::Element* firstElement(DOM::Node* scope, const unicode* name) {
  DOM::NodeList* list = nullptr;
  if (scope->getNodeType() == DOM::DOCUMENT_NODE) {
    list = static_cast<DOM::Document*>(scope)->getElementsByTagName(name);
  } else {
    list = static_cast<DOM::Element*>(scope)->getElementsByTagName(name);
  }
  if (list == nullptr) return nullptr;
  DOM::Node* first = list->item(0);
  // Only the list is released here. The element belongs to its document and stays usable after the
  // list has gone.
  list->destroy();
  return static_cast<DOM::Element*>(first);
}

// The DOM form of a holder, or null when it has none.
DOM::Document* domOf(XmlDocument* doc) {
  if (doc == nullptr) return nullptr;
  try {
    return doc->getDocument();
  } catch (DOM::DOMException* e) {
    // DOM exceptions are thrown as pointers, so whoever catches one must destroy it. The caller
    // sees a document that fails to parse as null, the same as no document.
    if (e != nullptr) e->destroy();
  }
  return nullptr;
}

// One limit for all DriverState objects in the process, checked both when a file is read and when
// one is written. It is atomic because it is read and set without the gate.
std::atomic<long> sizeLimit{DriverState::kMaxStateFileSize};

std::string reasonOf(int err) {
  char buffer[256];
  // This relies on the GNU strerror_r, which returns the text and may leave the buffer untouched;
  // the result must be taken from the return value.
  return strerror_r(err, buffer, sizeof buffer);
}

}  // namespace

void DriverState::setFileSizeLimit(long bytes) {
  // Zero or a negative number brings back the default limit rather than switching the limit off.
  sizeLimit.store(bytes > 0 ? bytes : kMaxStateFileSize);
}

long DriverState::fileSizeLimit() { return sizeLimit.load(); }

const unicode* const* DriverState::stateElements() {
  // The order fixes the indices: driver 0, subscriber 1, publisher 2. addState also appends the
  // saved elements in this order. The table is filled once, at the first call.
  static const unicode* const names[kStateElementCount] = {
      QelDtd_getStrings()->TAG_DRIVER_STATE, QelDtd_getStrings()->TAG_SUBSCRIBER_STATE,
      QelDtd_getStrings()->TAG_PUBLISHER_STATE};
  return names;
}

tcstring DriverState::constructPlatformFilename(const unsigned short* driverDn,
                                                const char* folder) {
  tcstring name("state_");
  name += tcstring(driverDn);
  name += ".xml";
  // The name must stay one file inside the folder: no separator survives,
  // so neither "/" nor ".." can lead elsewhere.
  for (char& c : name) {
    // With the folder "/var/x" and the name "a\b", the file name becomes "state_a_b.xml" and the
    // path "/var/x/state_a_b.xml". The folder is added after this loop, so its own separators
    // survive.
    if (c == '\\' || c == '/' || c == '?' || c == '*') c = '_';
  }
  if (folder == nullptr || *folder == '\0') return name;
  tcstring path(folder);
  if (path.back() != '/') path += "/";
  path += name;
  return path;
}

DriverState::DriverState(const unsigned short* driverDn, Trace* tr, const char* folder)
    : tracer(tr),
      dirty(false),
      qelDtd(QelDtd_getStrings()),
      folderName(folder != nullptr ? folder : "") {
  // The file name must be set first, since both steps below work from it. If readState throws,
  // construction fails and the destructor does not run, so the file that could not be read is not
  // overwritten.
  filename = constructPlatformFilename(driverDn, folder);
  removeStaleTemporaries();
  readState();
}

DriverState::~DriverState() {
  try {
    // Saves what has changed since the last write. The result can be dropped because writeState
    // logs its own failures; an exception must not leave a destructor, as that would end the
    // process.
    writeState();
  } catch (...) {
    StatusLog::log(1, "Unable to write the driver state file (out of memory)");
  }
  // The copy and the gate go as members.
}

void DriverState::readState() {
  // Never through a link planted at the name, never blocking on a FIFO:
  // only a regular file of ours is read.
  UniqueFd file(::open(filename.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    const int err = errno;
    // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a symbolic link.
    if (err == ELOOP) refuse("it is a symbolic link");
    if (err != ENOENT) throw file_error_code("Unable to open driver state file '" + std::string(filename) + "'");
    // A missing file is a first start: an empty one is created, readable by its owner only, and no
    // state document exists yet. O_EXCL makes this fail if something has appeared at the name
    // since the open above.
    UniqueFd created(::open(filename.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!created.valid()) {
      throw file_error_code("Unable to create driver state file '" + std::string(filename) + "'");
    }
    return;
  }
  const int fd = file.get();
  struct stat st;
  if (fstat(fd, &st) != 0) {
    throw file_error_code("Unable to examine driver state file '" + std::string(filename) + "'");
  }
  // The check uses the open descriptor, not the name, so it is about the very file that is read
  // below.
  if (!S_ISREG(st.st_mode)) refuse("it is not a regular file");
  if (tracer != nullptr) tracer->trace("Reading driver state from file");
  std::vector<unsigned char> bytes;
  // The size is checked before any memory is taken for it. A file of exactly the limit is still
  // read; a larger one leaves bytes empty and ends in the log message below.
  const bool readable = st.st_size <= fileSizeLimit();
  if (readable) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // read may deliver less than asked, so it is repeated until the buffer is full. A signal only
    // causes another try; end of file or an error stops the loop, and what has arrived so far goes
    // to the parser.
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  file.reset();

  if (!bytes.empty()) {
    XmlDocumentImpl holder(bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    DOM::Document* parsed = domOf(&holder);
    DOM::Element* root = parsed != nullptr ? parsed->getDocumentElement() : nullptr;
    if (root != nullptr && sameName(root, qelDtd->TAG_INIT_PARAMS)) {
      // The parsed document is reached through holder, which ends with this block, so the state is
      // cloned into a document of its own.
      DOM::Document* copy = DocumentImpl::newDocument();
      DOM::Node* rootCopy = YqzUtil_cloneSubtree(copy, root);
      if (rootCopy != nullptr && copy->appendChild(rootCopy) != nullptr) {
        stateDocument.reset(copy);
      } else {
        // A clone that was not appended does not go with the document and has to be destroyed on
        // its own.
        if (rootCopy != nullptr) rootCopy->destroy();
        copy->destroy();
      }
    }
  }
  if (stateDocument == nullptr) {
    if (tracer != nullptr) tracer->trace("No valid driver state in file");
    // A file with something in it that is not a state: the state it was
    // meant to keep is lost, which the log must show. (An empty file is a
    // driver that saved nothing yet.)
    if (st.st_size > 0) {
      std::string message = "No valid driver state in file '" + std::string(filename) + "'";
      if (!readable) message += ": larger than the limit of " + std::to_string(fileSizeLimit()) + " bytes";
      StatusLog::log(1, message.c_str());
    }
  } else if (tracer != nullptr && tracer->getTraceLevel() > 8) {
    tracer->trace("State document:");
    tracer->trace(stateDocument.get());
  }
}

// It always throws; readState relies on that to stop before it creates or reads anything.
void DriverState::refuse(const char* why) const {
  std::string message = "Unable to read driver state file '" + std::string(filename) + "': " + why;
  throw runtime_error_code(message.c_str());
}

// The caller must hold the gate. The new document is stored only once its root element is in
// place, so a non-null stateDocument made here has a root.
bool DriverState::ensureStateDocument() {
  if (stateDocument != nullptr) return true;
  DOM::Document* doc = DocumentImpl::newDocument();
  DOM::Element* root = doc->createElement(qelDtd->TAG_INIT_PARAMS);
  if (root == nullptr || doc->appendChild(root) == nullptr) {
    if (root != nullptr) root->destroy();
    doc->destroy();
    return false;
  }
  stateDocument.reset(doc);
  return true;
}

// The caller must hold the gate for as long as it uses the result: the pointer leads into
// stateDocument, and setState destroys the element when a newer one arrives. Only direct children
// of the root are looked at.
DOM::Element* DriverState::savedElement(const unicode* name) const {
  if (stateDocument == nullptr) return nullptr;
  DOM::Element* root = stateDocument->getDocumentElement();
  if (root == nullptr) return nullptr;
  for (DOM::Node* child = root->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    if (isElementNamed(child, name)) return static_cast<DOM::Element*>(child);
  }
  return nullptr;
}

void DriverState::setState(XmlDocument* srcDoc) {
  DOM::Document* dom = domOf(srcDoc);
  if (dom == nullptr) return;
  DOM::NodeList* list = nullptr;
  try {
    list = dom->getElementsByTagName(qelDtd->TAG_INIT_PARAMS);
    if (list == nullptr) return;
    for (int i = 0; i < list->getLength(); ++i) {
      DOM::Node* params = list->item(i);
      for (DOM::Node* child = params->getFirstChild(); child != nullptr;
           child = child->getNextSibling()) {
        int index = stateIndex(child);
        if (index < 0) continue;
        // The gate is taken anew for each state element, so a reader may see the new subscriber
        // state while the publisher state is still the old one.
        LMutexHold hold(gate.get());
        if (!ensureStateDocument()) continue;
        DOM::Element* root = stateDocument->getDocumentElement();
        DOM::Element* old = savedElement(stateElements()[index]);
        // The old element goes before the new one is appended, so that each name occurs once. If
        // the source holds two elements of the same name, the later one therefore wins.
        if (old != nullptr) {
          DOM::Node* removed = root->removeChild(old);
          if (removed != nullptr) removed->destroy();
        }
        DOM::Node* copy = YqzUtil_cloneSubtree(stateDocument.get(), child);
        if (copy != nullptr && root->appendChild(copy) == nullptr) copy->destroy();
        // Old and new content are not compared, so an identical state also leads to a write at the
        // next writeState.
        dirty = true;
      }
    }
  } catch (DOM::DOMException* e) {
    if (e != nullptr) e->destroy();
  }
  if (list != nullptr) list->destroy();
}

void DriverState::getState(XmlDocument* destDoc) const {
  DOM::Document* dom = domOf(destDoc);
  if (dom == nullptr) return;
  try {
    DOM::Element* params = firstElement(dom, qelDtd->TAG_INIT_PARAMS);
    if (params == nullptr) return;
    DOM::Node* next = nullptr;
    for (DOM::Node* child = params->getFirstChild(); child != nullptr; child = next) {
      // The sibling is fetched first because child may be replaced and destroyed below.
      next = child->getNextSibling();
      int index = stateIndex(child);
      // Only state elements already present in the destination are filled in. One with no saved
      // counterpart stays as it is, and a saved state that the destination does not name is not
      // added.
      if (index < 0) continue;
      DOM::Node* copy = nullptr;
      {
        // The gate covers just the lookup and the clone. The clone belongs to the destination
        // document, so the rest needs no lock.
        LMutexHold hold(gate.get());
        DOM::Element* saved = savedElement(stateElements()[index]);
        if (saved != nullptr) copy = YqzUtil_cloneSubtree(dom, saved);
      }
      if (copy == nullptr) continue;
      try {
        DOM::Node* old = params->replaceChild(copy, child);
        if (old != nullptr) {
          old->destroy();
        } else {
          copy->destroy();
        }
      } catch (DOM::DOMException*) {
        // The clone is not in the tree when replaceChild throws, so it is freed here; the outer
        // handler destroys the exception itself.
        copy->destroy();
        throw;
      }
    }
  } catch (DOM::DOMException* e) {
    if (e != nullptr) e->destroy();
  }
}

void DriverState::addState(DOM::Document* doc) const {
  if (doc == nullptr) return;
  try {
    // The output element is preferred and input is the fallback; a document with neither is left
    // unchanged.
    DOM::Element* parent = firstElement(doc, qelDtd->TAG_OUTPUT);
    if (parent == nullptr) parent = firstElement(doc, qelDtd->TAG_INPUT);
    if (parent == nullptr) return;
    DOM::Element* params = firstElement(parent, qelDtd->TAG_INIT_PARAMS);
    if (params != nullptr) {
      DOM::Node* next = nullptr;
      for (DOM::Node* child = params->getFirstChild(); child != nullptr; child = next) {
        next = child->getNextSibling();
        // State elements already there are dropped so that the saved ones appended below do not
        // double them. Other children of the element stay.
        if (stateIndex(child) < 0) continue;
        DOM::Node* removed = params->removeChild(child);
        if (removed != nullptr) removed->destroy();
      }
    } else {
      DOM::Element* created = doc->createElement(qelDtd->TAG_INIT_PARAMS);
      if (created == nullptr) return;
      if (parent->appendChild(created) == nullptr) {
        created->destroy();
        return;
      }
      params = created;
    }
    // setAttribute hands its exception back as a return value instead of throwing it, so it is
    // destroyed here and the state is still added.
    DOM::DOMException* failed = params->setAttribute(qelDtd->ATTR_EVENT_ID, tustring("write state"));
    if (failed != nullptr) failed->destroy();

    LMutexHold hold(gate.get());
    for (int i = 0; i < kStateElementCount; ++i) {
      DOM::Element* saved = savedElement(stateElements()[i]);
      if (saved == nullptr) continue;
      DOM::Node* copy = YqzUtil_cloneSubtree(doc, saved);
      if (copy == nullptr) continue;
      try {
        if (params->appendChild(copy) == nullptr) copy->destroy();
      } catch (DOM::DOMException*) {
        copy->destroy();
        throw;
      }
    }
  } catch (DOM::DOMException* e) {
    if (e != nullptr) e->destroy();
  }
}

bool DriverState::isOnlyState(XmlDocument* doc) {
  DOM::Document* dom = domOf(doc);
  if (dom == nullptr) return false;
  const QelDtd* dtd = QelDtd_getStrings();
  try {
    DOM::Element* input = firstElement(dom, dtd->TAG_INPUT);
    if (input == nullptr) return false;
    for (DOM::Node* child = input->getFirstChild(); child != nullptr;
         child = child->getNextSibling()) {
      short type = child->getNodeType();
      // Text and comments do not count, but a processing instruction does. An input holding just
      // an init-params element and white space gives true, as does an empty input; a second
      // element of another name gives false.
      if (type == DOM::PROCESSING_INSTRUCTION_NODE) return false;
      if (type == DOM::ELEMENT_NODE && !sameName(child, dtd->TAG_INIT_PARAMS)) return false;
    }
  } catch (DOM::DOMException* e) {
    if (e != nullptr) e->destroy();
    return false;
  }
  return true;
}

bool DriverState::writeState() const {
  std::string failure;
  {
    LMutexHold hold(gate.get());
    // Nothing changed or nothing saved counts as success. The gate is held until the file is
    // written, so no setState can slip in between the bytes and the clearing of dirty.
    if (!dirty || stateDocument == nullptr) return true;
    if (tracer != nullptr) {
      tracer->trace("Writing driver state to file");
      if (tracer->getTraceLevel() > 8) {
        tracer->trace("State document:");
        tracer->trace(stateDocument.get());
      }
    }
    bool written = false;
    try {
      ByteArrayOutputStream bytes;
      {
        DOMWriter writer(stateDocument.get(), &bytes);
        writer.setEncoding(tustring("UTF-8"));
        written = writer.write() != 0;
      }
      int length = 0;
      const unsigned char* data = bytes.getBytes(&length);
      if (!written) {
        failure = "the state document cannot be written as XML";
      } else if (length > fileSizeLimit()) {
        // A file this large would be refused at the next start, and the
        // state in it lost: the last state that fits stays in the file.
        written = false;
        failure = "the state of " + std::to_string(length) + " bytes is larger than the " +
                  std::to_string(fileSizeLimit()) +
                  " bytes a state file may hold; the file keeps the last state saved";
        refusal = failure;
      } else {
        written = writeFile(data, length);
        // writeFile leaves the cause in errno, so it must be read before any other call can change
        // it.
        if (!written) failure = reasonOf(errno);
      }
    } catch (EncodingException* e) {
      delete e;
      failure = "the state document cannot be encoded";
    } catch (std::bad_alloc&) {
      failure = "out of memory";
    }
    if (written) {
      // Cleared only after a complete write. After a failure the flag stays set, and the next
      // writeState tries again.
      dirty = false;
      return true;
    }
  }
  // Logged with the gate released: the state gate is always taken alone.
  std::string message = "Unable to write driver state file '" + std::string(filename) + "': " + failure;
  if (tracer != nullptr) tracer->trace(message.c_str());
  StatusLog::log(1, message.c_str());
  return false;
}

std::string DriverState::takeRefusal() const {
  LMutexHold hold(gate.get());
  std::string text;
  // The swap empties the stored text, so each refusal is handed out once; an empty string means
  // there is none. Only a state over the size limit sets it.
  text.swap(refusal);
  return text;
}

// The temporary files of this state file: ".state_" and a digest of the
// file's name, then "_" and six characters of mkostemp, so that a start can
// tell its own leftovers from those of another driver's file.
std::string DriverState::temporaryPrefix(const tcstring& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? std::string(path) : path.substr(slash + 1);
  uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  // The unsigned char keeps bytes above 127 from being sign-extended, and the product wraps at 64
  // bits as intended for this hash. Only the last part of the path is hashed, so
  // "/var/x/state_a.xml" and "state_a.xml" give the same prefix.
  for (unsigned char c : name) h = (h ^ c) * 0x100000001b3ULL;
  char text[40];
  snprintf(text, sizeof text, ".state_%016llx_", static_cast<unsigned long long>(h));
  return text;
}

std::string DriverState::folderPath() const {
  // Without a folder the state file has a bare name, which means the current directory, so the
  // temporary files must go there too.
  return folderName.empty() ? std::string(".") : std::string(folderName);
}

// A write that was killed left its temporary file behind: the ones of this
// state file go before the first read.
void DriverState::removeStaleTemporaries() const {
  const std::string prefix = temporaryPrefix(filename);
  DIR* dir = opendir(folderPath().c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // The prefix has 7 + 16 + 1 = 24 characters, so only names of exactly 30 match. The names are
    // collected first because deleting entries during readdir can disturb the listing.
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
      stale.push_back(name);
    }
  }
  for (const std::string& name : stale) {
    if (unlinkat(dirfd(dir), name.c_str(), 0) == 0 && tracer != nullptr) {
      tracer->trace(("Removed an unfinished driver state file '" + name + "'").c_str());
    }
  }
  closedir(dir);
}

bool DriverState::writeFile(const unsigned char* bytes, int length) const {
  const std::string folder = folderPath();
  // The temporary file lies in the folder of the state file because rename cannot cross file
  // systems.
  std::string temp = folder + "/" + temporaryPrefix(filename) + "XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  UniqueFd file(mkostemp(name.data(), O_CLOEXEC));
  if (!file.valid()) return false;
  // The data must reach the disk before the rename; otherwise a crash could leave the state file's
  // name on incomplete content.
  bool ok = writeAllToFd(file.get(), bytes, length > 0 ? static_cast<size_t>(length) : 0) &&
            fsync(file.get()) == 0;
  int err = errno;
  // Closing can report a write error that came late, so it counts as a failure. An earlier error
  // keeps its own errno.
  if (file.reset() != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(name.data(), filename.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    // unlink may change errno, so the first cause is put back for writeState to report.
    unlink(name.data());
    errno = err;
    return false;
  }
  // Make the rename itself durable.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new file is already in place here, so a failure to sync the folder does not turn the
  // result into an error.
  if (dir.valid()) fsync(dir.get());
  return true;
}

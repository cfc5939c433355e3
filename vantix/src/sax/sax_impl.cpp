// Attribute lists, input sources, locators and the SAX error classes.
#include "vantix/sax_impl.h"

#include <string.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/plat_ucsfunc.h"

namespace {

// Backs the SAX interfaces with storage for attributes, parser input, positions and errors. Both
// attribute lists borrow a null-terminated array through setAtts; the one with three columns per
// row turns it into its own copy at the first addAttribute, which runs growTo, reservePool and
// poolCopy in that order. Input is served in chunks from the file named by the system id or,
// without one, from a borrowed memory stream. Identifiers and messages are copied on the way in,
// and a parse exception takes over the locator handed to it.
const unsigned short kCDATA[] = {'C', 'D', 'A', 'T', 'A', 0};
// Stands in for a null text when a row is stored, because a null cell in the name column marks the
// end of the rows.
const unsigned short kEmpty[] = {0};

// Null stays null, so an unset text remains distinct from an empty one. The caller owns the result
// and releases it with delete[].
unsigned short* copyText(const unsigned short* s) {
  if (s == nullptr) return nullptr;
  size_t n = DSunilen(s);
  unsigned short* out = new unsigned short[n + 1];
  std::memcpy(out, s, (n + 1) * sizeof(unsigned short));
  return out;
}

char* copyBytes(const char* s) {
  if (s == nullptr) return nullptr;
  size_t n = std::strlen(s);
  char* out = new char[n + 1];
  std::memcpy(out, s, n + 1);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// AttributeListImpl

AttributeListImpl::AttributeListImpl()
    : length(0), atts(nullptr), weOwn(0), capacity(0), rows(nullptr), pool(nullptr),
      poolUsed(0), poolCapacity(0) {}

AttributeListImpl::~AttributeListImpl() {
  clear();
  // A plain memset just before delete[] could be dropped as a dead store; explicit_bzero is not.
  if (pool != nullptr) explicit_bzero(pool, poolCapacity * sizeof(unsigned short));
  delete[] pool;
  delete[] rows;
}

void* AttributeListImpl::getAttributeListImpl() { return this; }

int AttributeListImpl::getLength() { return length; }

// Rows lie flat, three cells each: name, type, value. Row 2, column 1 is therefore cell 7. An
// index out of range, including the -1 of a failed lookup, gives null.
const unsigned short* AttributeListImpl::row(int i, int column) const {
  if (i < 0 || i >= length || atts == nullptr) return nullptr;
  return atts[3 * i + column];
}

// Linear search in which the first match wins, so a later row with the same name is reachable by
// index but not by name.
int AttributeListImpl::lookup(const unsigned short* name) const {
  if (name == nullptr || atts == nullptr) return -1;
  for (int i = 0; i < length; ++i) {
    if (DSunicmp(atts[3 * i], name) == 0) return i;
  }
  return -1;
}

// The pointer leads into the caller's rows or into the pool, so it must not be kept across
// addAttribute, clear or setAtts.
const unsigned short* AttributeListImpl::getName(int i) { return row(i, 0); }
const unsigned short* AttributeListImpl::getType(int i) { return row(i, 1); }
const unsigned short* AttributeListImpl::getValue(int i) { return row(i, 2); }

const unsigned short* AttributeListImpl::getType(const unsigned short* name) {
  return row(lookup(name), 1);
}

const unsigned short* AttributeListImpl::getValue(const unsigned short* name) {
  return row(lookup(name), 2);
}

// Makes room in the text pool for `units` more units. The rows point into the
// pool, so a new pool takes them along; the old one is wiped (values may be
// secrets).
void AttributeListImpl::reservePool(size_t units) {
  // poolUsed stays at or below poolCapacity, so the subtraction cannot wrap.
  if (units <= poolCapacity - poolUsed) return;
  size_t cap = poolCapacity ? poolCapacity : 256;
  while (cap - poolUsed < units) {
    // Past this check the doubled capacity is at most SIZE_MAX / 2 units, so its size in bytes
    // still fits in size_t. With 250 of 256 units used and 10 wanted, one doubling to 512 is
    // enough.
    if (cap > SIZE_MAX / 4) throw std::bad_alloc();
    cap *= 2;
  }
  // Allocated before any member changes, so a throw here leaves the list as it was.
  unsigned short* fresh = new unsigned short[cap];
  if (poolUsed) std::memcpy(fresh, pool, poolUsed * sizeof(unsigned short));
  if (weOwn) {
    // Each cell keeps its offset and gets a new base. This has to happen while the old pool still
    // exists and requires the first 3 * length cells to be filled.
    for (int i = 0; i < 3 * length; ++i) rows[i] = fresh + (rows[i] - pool);
  }
  if (pool != nullptr) explicit_bzero(pool, poolCapacity * sizeof(unsigned short));
  delete[] pool;
  pool = fresh;
  poolCapacity = cap;
}

// Expects n + 1 free units, reserved beforehand. With poolUsed at 10 and n at 2, the text takes
// units 10 and 11, the terminator 12, and poolUsed becomes 13.
const unsigned short* AttributeListImpl::poolCopy(const unsigned short* s, size_t n) {
  unsigned short* at = pool + poolUsed;
  std::memcpy(at, s, n * sizeof(unsigned short));
  at[n] = 0;
  poolUsed += n + 1;
  return at;
}

// Gives the list its own row array with room for `want` rows and the
// terminator, copying caller rows into the pool when the list does not own
// them yet.
void AttributeListImpl::growTo(int want) {
  if (weOwn && want <= capacity) return;
  if (want > capacity) {
    // Capacity starts at 4 rows and doubles: a fifth row leads to 8 rows, which is 25 cells with
    // the terminator. Close to the int limit it takes exactly what is wanted.
    int cap = capacity < 4 ? 4 : capacity;
    while (cap < want) cap = cap > INT_MAX / 6 ? want : cap * 2;
    const unsigned short** fresh = new const unsigned short*[3 * static_cast<size_t>(cap) + 1];
    if (weOwn) {
      for (int i = 0; i < 3 * length; ++i) fresh[i] = rows[i];
    }
    delete[] rows;
    rows = fresh;
    capacity = cap;
    // An owned list reads through atts, which would otherwise still point at the deleted array.
    // For caller rows atts stays put, since they are copied from it below.
    if (weOwn) atts = rows;
  }
  if (!weOwn) {
    // Caller rows: copies of their texts go into the pool (emptied first).
    const unsigned short** theirs = atts;
    int n = length;
    poolUsed = 0;
    size_t units = 0;
    // Adding up the sizes first lets one reservePool call cover the whole copy, so the pool does
    // not move while rows are being filled.
    for (int i = 0; i < 3 * n; ++i) units += DSunilen(theirs[i] ? theirs[i] : kEmpty) + 1;
    // With length at 0, reservePool finds no cells to rebase; the new row array is not filled yet.
    // If it throws, the list is left empty instead of pointing at unset cells.
    length = 0;
    atts = rows;
    weOwn = 1;
    reservePool(units);
    for (int i = 0; i < 3 * n; ++i) {
      // A null type or value in caller rows becomes an empty text here, so its getter returns null
      // before the first addAttribute and an empty text afterwards.
      const unsigned short* t = theirs[i] ? theirs[i] : kEmpty;
      rows[i] = poolCopy(t, DSunilen(t));
    }
    length = n;
  }
  rows[3 * length] = nullptr;
}

void AttributeListImpl::addAttribute(const unsigned short* name, const unsigned short* type,
                                     const unsigned short* value) {
  // Keeps the cell indexes, 3 * length and a little beyond, within int.
  if (length >= INT_MAX / 3 - 1) throw std::bad_alloc();
  if (name == nullptr) name = kEmpty;
  if (type == nullptr) type = kEmpty;
  if (value == nullptr) value = kEmpty;
  // Must come before reservePool: it may restart the pool and fill it with the caller's texts,
  // which changes how much room is left.
  growTo(length + 1);
  size_t n = DSunilen(name), t = DSunilen(type), v = DSunilen(value);
  // One reservation for the three texts and their terminators, so no pool move falls between the
  // copies. "id", "CDATA" and "7" need 2 + 5 + 1 + 3 = 11 units.
  reservePool(n + t + v + 3);
  rows[3 * length] = poolCopy(name, n);
  rows[3 * length + 1] = poolCopy(type, t);
  rows[3 * length + 2] = poolCopy(value, v);
  ++length;
  rows[3 * length] = nullptr;
}

void AttributeListImpl::addAttribute(const unsigned short* name, const unsigned short* value) {
  addAttribute(name, kCDATA, value);
}

// The row array and the pool stay for the next rows; the texts are wiped.
void AttributeListImpl::clear() {
  // Caller rows are left untouched; the wipe covers just the pool texts this list copied itself.
  if (weOwn && poolUsed) explicit_bzero(pool, poolUsed * sizeof(unsigned short));
  if (weOwn) poolUsed = 0;
  atts = nullptr;
  weOwn = 0;
  length = 0;
}

// Borrows the array without copying it, so it must outlive its use here, up to the first
// addAttribute, clear or the next setAtts. The count stops at the first null name.
void AttributeListImpl::setAtts(const unsigned short** callerRows) {
  clear();
  atts = callerRows;
  if (callerRows == nullptr) return;
  int n = 0;
  while (n < INT_MAX / 3 && callerRows[3 * n] != nullptr) ++n;
  length = n;
}

// ---------------------------------------------------------------------------
// AttributeListExpat

AttributeListExpat::AttributeListExpat() : length(0), atts(nullptr) {}

AttributeListExpat::~AttributeListExpat() = default;

void* AttributeListExpat::getAttributeListImpl() { return this; }

int AttributeListExpat::getLength() { return length; }

// Takes pairs of name and value ended by a null name, and keeps the caller's pointer. Null gives
// an empty list, which is why the index getters need no check of atts.
void AttributeListExpat::setAtts(const unsigned short** pairs) {
  atts = pairs;
  int n = 0;
  if (pairs != nullptr) {
    while (pairs[2 * n] != nullptr) ++n;
  }
  length = n;
}

int AttributeListExpat::lookup(const unsigned short* name) const {
  if (name == nullptr || atts == nullptr) return -1;
  for (int i = 0; i < length; ++i) {
    if (DSunicmp(atts[2 * i], name) == 0) return i;
  }
  return -1;
}

const unsigned short* AttributeListExpat::getName(int i) {
  return (i < 0 || i >= length) ? nullptr : atts[2 * i];
}

// The pairs carry no type, so every valid row reports CDATA.
const unsigned short* AttributeListExpat::getType(int i) {
  return (i < 0 || i >= length) ? nullptr : kCDATA;
}

const unsigned short* AttributeListExpat::getValue(int i) {
  return (i < 0 || i >= length) ? nullptr : atts[2 * i + 1];
}

const unsigned short* AttributeListExpat::getType(const unsigned short* name) {
  return getType(lookup(name));
}

const unsigned short* AttributeListExpat::getValue(const unsigned short* name) {
  return getValue(lookup(name));
}

// ---------------------------------------------------------------------------
// InputSourceImpl

InputSourceImpl::InputSourceImpl()
    : systemId(nullptr), publicId(nullptr), encoding(nullptr), charStream(nullptr),
      byteStream(nullptr), streamLength(0), streamPointer(0), inputFile(nullptr),
      fileDone(false) {}

// The byte and character streams belong to the caller and are not released here.
InputSourceImpl::~InputSourceImpl() {
  delete[] systemId;
  delete[] publicId;
  delete[] encoding;
  if (inputFile != nullptr) std::fclose(inputFile);
}

void* InputSourceImpl::getInputSourceImpl() { return this; }

void InputSourceImpl::setPublicId(const char* id) {
  // Copying before the delete keeps the old id if the allocation throws, and also works when id is
  // the stored pointer itself.
  char* fresh = copyBytes(id);
  delete[] publicId;
  publicId = fresh;
}

char* InputSourceImpl::getPublicId() { return publicId; }

void InputSourceImpl::setSystemId(const char* id) {
  char* fresh = copyBytes(id);
  delete[] systemId;
  systemId = fresh;
  // An open file belongs to the old id. Closing it and resetting fileDone makes the next read
  // start at the beginning of the new one, even if the name is the same.
  if (inputFile != nullptr) {
    std::fclose(inputFile);
    inputFile = nullptr;
  }
  fileDone = false;
}

char* InputSourceImpl::getSystemId() { return systemId; }

// Replaces a character stream and rewinds. The bytes are borrowed, and a negative length counts as
// 0. A system id, if set, still takes precedence in readByteChunk.
void InputSourceImpl::setByteStream(const unsigned char* bytes, int length) {
  byteStream = bytes;
  charStream = nullptr;
  streamLength = length < 0 ? 0 : length;
  streamPointer = 0;
}

unsigned char* InputSourceImpl::getByteStream(int* length) {
  if (length != nullptr) *length = byteStream != nullptr ? streamLength : 0;
  return const_cast<unsigned char*>(byteStream);
}

void InputSourceImpl::setEncoding(const unsigned short* name) {
  unsigned short* fresh = copyText(name);
  delete[] encoding;
  encoding = fresh;
}

const unsigned short* InputSourceImpl::getEncoding() { return encoding; }

// Here length counts 16-bit units, not bytes; readByteChunk doubles it.
void InputSourceImpl::setCharacterStream(const unsigned short* text, int length) {
  charStream = text;
  byteStream = nullptr;
  streamLength = length < 0 ? 0 : length;
  streamPointer = 0;
}

const unsigned short* InputSourceImpl::getCharacterStream(int* length) {
  if (length != nullptr) *length = charStream != nullptr ? streamLength : 0;
  return charStream;
}

// Returns the number of bytes stored. 0 means the end of input, but also a bad argument, no
// source, or a file that could not be opened.
int InputSourceImpl::readByteChunk(int count, unsigned char* buffer) {
  if (count <= 0 || buffer == nullptr) return 0;
  if (systemId != nullptr) {
    if (inputFile == nullptr) {
      // A file that was read to its end is not opened again: a caller that
      // reads until 0 must see its end, not the file from the start.
      if (fileDone) return 0;
      inputFile = std::fopen(systemId, "rb");
      // fileDone stays false here, so a later call tries to open the file again.
      if (inputFile == nullptr) return 0;
    }
    size_t n = std::fread(buffer, 1, static_cast<size_t>(count), inputFile);
    // A short read means end of file or a read error, and both finish the source. An 8-byte file
    // read by fours gives 4, 4 and then 0, and that last call closes it.
    if (n < static_cast<size_t>(count)) {
      std::fclose(inputFile);
      inputFile = nullptr;
      fileDone = true;
    }
    return static_cast<int>(n);
  }
  const unsigned char* base;
  long long total;
  if (byteStream != nullptr) {
    base = byteStream;
    total = streamLength;
  } else if (charStream != nullptr) {
    // Units go out as raw bytes in the machine's byte order, and an odd count can split one. Three
    // units read by fours give 4, 2, then 0 bytes.
    base = reinterpret_cast<const unsigned char*>(charStream);
    total = 2LL * streamLength;
  } else {
    return 0;
  }
  long long left = total - streamPointer;
  if (left <= 0) return 0;
  int n = left < count ? static_cast<int>(left) : count;
  std::memcpy(buffer, base + streamPointer, static_cast<size_t>(n));
  streamPointer += n;
  return n;
}

// ---------------------------------------------------------------------------
// LocatorImpl

LocatorImpl::LocatorImpl() : publicId(nullptr), systemId(nullptr), lineNumber(0), columnNumber(0) {}

LocatorImpl::LocatorImpl(const unsigned short* pub, const unsigned short* sys, int line,
                         int column)
    : publicId(nullptr), systemId(nullptr), lineNumber(line), columnNumber(column) {
  publicId = copyText(pub);
  try {
    systemId = copyText(sys);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the first copy has to
    // be freed here.
    delete[] publicId;
    throw;
  }
}

// Deep copy: both locators own their texts and can be destroyed in either order.
LocatorImpl::LocatorImpl(const LocatorImpl& other)
    : LocatorImpl(other.publicId, other.systemId, other.lineNumber, other.columnNumber) {}

LocatorImpl::~LocatorImpl() {
  delete[] publicId;
  delete[] systemId;
}

void* LocatorImpl::getLocatorImpl() { return this; }
const unsigned short* LocatorImpl::getPublicId() { return publicId; }
const unsigned short* LocatorImpl::getSystemId() { return systemId; }
int LocatorImpl::getLineNumber() { return lineNumber; }
int LocatorImpl::getColumnNumber() { return columnNumber; }
// Requires an object made with new, which must not be touched after the call.
void LocatorImpl::destroy() { delete this; }

void LocatorImpl::setPublicId(const unsigned short* id) {
  unsigned short* fresh = copyText(id);
  delete[] publicId;
  publicId = fresh;
}

void LocatorImpl::setSystemId(const unsigned short* id) {
  unsigned short* fresh = copyText(id);
  delete[] systemId;
  systemId = fresh;
}

// ---------------------------------------------------------------------------
// SAXExceptionImpl and SAXParseExceptionImpl

SAXExceptionImpl::SAXExceptionImpl(const unsigned short* text) : message(copyText(text)) {}

SAXExceptionImpl::~SAXExceptionImpl() { delete[] message; }

void* SAXExceptionImpl::getSAXExceptionImpl() { return this; }
const unsigned short* SAXExceptionImpl::getMessage() { return message; }
void SAXExceptionImpl::destroy() { delete this; }

SAXParseExceptionImpl::SAXParseExceptionImpl(const unsigned short* text)
    : SAXExceptionImpl(text), locator(nullptr) {}

SAXParseExceptionImpl::~SAXParseExceptionImpl() {
  // Released through destroy, the same way setLocator drops a replaced one, so the locator frees
  // itself.
  if (locator != nullptr) locator->destroy();
}

void* SAXParseExceptionImpl::getSAXExceptionImpl() { return this; }
const unsigned short* SAXParseExceptionImpl::getMessage() { return SAXExceptionImpl::getMessage(); }
void SAXParseExceptionImpl::destroy() { delete this; }
void* SAXParseExceptionImpl::getSAXParseExceptionImpl() { return this; }
// The exception owns its locator: one stored earlier is released, so that
// replacing it does not leak.
void SAXParseExceptionImpl::setLocator(SAX::Locator* l) {
  // Setting the same locator again must not destroy it, or the stored pointer would dangle.
  // Passing null releases the current one.
  if (locator != nullptr && locator != l) locator->destroy();
  locator = l;
}
// The exception keeps ownership; the pointer is good until setLocator replaces it or the exception
// is destroyed.
SAX::Locator* SAXParseExceptionImpl::getLocator() { return locator; }

// Attribute lists, input sources, locators and the SAX error classes.
#include "vantix/sax_impl.h"

#include <climits>
#include <cstring>
#include <new>

#include "platform/plat_ucsfunc.h"

namespace {

const unsigned short kCDATA[] = {'C', 'D', 'A', 'T', 'A', 0};
const unsigned short kEmpty[] = {0};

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

// Name, type and value of one owned row live in one block that starts with
// the name, so a row costs one allocation and is freed through its name.
void makeRow(const unsigned short** row, const unsigned short* name, const unsigned short* type,
             const unsigned short* value) {
  if (name == nullptr) name = kEmpty;
  if (type == nullptr) type = kEmpty;
  if (value == nullptr) value = kEmpty;
  size_t n = DSunilen(name) + 1, t = DSunilen(type) + 1, v = DSunilen(value) + 1;
  unsigned short* block = new unsigned short[n + t + v];
  std::memcpy(block, name, n * sizeof(unsigned short));
  std::memcpy(block + n, type, t * sizeof(unsigned short));
  std::memcpy(block + n + t, value, v * sizeof(unsigned short));
  row[0] = block;
  row[1] = block + n;
  row[2] = block + n + t;
}

}  // namespace

// ---------------------------------------------------------------------------
// AttributeListImpl

AttributeListImpl::AttributeListImpl() : length(0), atts(nullptr), weOwn(0), capacity(0) {}

AttributeListImpl::~AttributeListImpl() { clear(); }

void* AttributeListImpl::getAttributeListImpl() { return this; }

int AttributeListImpl::getLength() { return length; }

const unsigned short* AttributeListImpl::row(int i, int column) const {
  if (i < 0 || i >= length || atts == nullptr) return nullptr;
  return atts[3 * i + column];
}

int AttributeListImpl::lookup(const unsigned short* name) const {
  if (name == nullptr || atts == nullptr) return -1;
  for (int i = 0; i < length; ++i) {
    if (DSunicmp(atts[3 * i], name) == 0) return i;
  }
  return -1;
}

const unsigned short* AttributeListImpl::getName(int i) { return row(i, 0); }
const unsigned short* AttributeListImpl::getType(int i) { return row(i, 1); }
const unsigned short* AttributeListImpl::getValue(int i) { return row(i, 2); }

const unsigned short* AttributeListImpl::getType(const unsigned short* name) {
  return row(lookup(name), 1);
}

const unsigned short* AttributeListImpl::getValue(const unsigned short* name) {
  return row(lookup(name), 2);
}

// Gives the list an owned array with room for `rows` rows and the
// terminator, copying caller rows when the list does not own them yet.
void AttributeListImpl::growTo(int rows) {
  if (weOwn && rows <= capacity) return;
  int cap = weOwn ? capacity : 0;
  if (cap < rows) cap = cap < 4 ? 4 : cap;
  while (cap < rows) cap = cap > INT_MAX / 6 ? rows : cap * 2;
  const unsigned short** fresh = new const unsigned short*[3 * static_cast<size_t>(cap) + 1];
  int done = 0;
  try {
    for (; done < length; ++done) {
      if (weOwn) {
        fresh[3 * done] = atts[3 * done];
        fresh[3 * done + 1] = atts[3 * done + 1];
        fresh[3 * done + 2] = atts[3 * done + 2];
      } else {
        makeRow(fresh + 3 * done, atts[3 * done], atts[3 * done + 1], atts[3 * done + 2]);
      }
    }
  } catch (...) {
    for (int i = 0; i < done; ++i) delete[] fresh[3 * i];
    delete[] fresh;
    throw;
  }
  fresh[3 * length] = nullptr;
  if (weOwn) delete[] atts;
  atts = fresh;
  capacity = cap;
  weOwn = 1;
}

void AttributeListImpl::addAttribute(const unsigned short* name, const unsigned short* type,
                                     const unsigned short* value) {
  if (length >= INT_MAX / 3 - 1) throw std::bad_alloc();
  growTo(length + 1);
  makeRow(atts + 3 * length, name, type, value);
  ++length;
  atts[3 * length] = nullptr;
}

void AttributeListImpl::addAttribute(const unsigned short* name, const unsigned short* value) {
  addAttribute(name, kCDATA, value);
}

void AttributeListImpl::clear() {
  if (weOwn && atts != nullptr) {
    for (int i = 0; i < length; ++i) delete[] atts[3 * i];
    delete[] atts;
  }
  atts = nullptr;
  weOwn = 0;
  length = 0;
  capacity = 0;
}

void AttributeListImpl::setAtts(const unsigned short** rows) {
  clear();
  atts = rows;
  if (rows == nullptr) return;
  int n = 0;
  while (n < INT_MAX / 3 && rows[3 * n] != nullptr) ++n;
  length = n;
}

// ---------------------------------------------------------------------------
// AttributeListExpat

AttributeListExpat::AttributeListExpat() : length(0), atts(nullptr) {}

AttributeListExpat::~AttributeListExpat() = default;

void* AttributeListExpat::getAttributeListImpl() { return this; }

int AttributeListExpat::getLength() { return length; }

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

InputSourceImpl::~InputSourceImpl() {
  delete[] systemId;
  delete[] publicId;
  delete[] encoding;
  if (inputFile != nullptr) std::fclose(inputFile);
}

void* InputSourceImpl::getInputSourceImpl() { return this; }

void InputSourceImpl::setPublicId(const char* id) {
  char* fresh = copyBytes(id);
  delete[] publicId;
  publicId = fresh;
}

char* InputSourceImpl::getPublicId() { return publicId; }

void InputSourceImpl::setSystemId(const char* id) {
  char* fresh = copyBytes(id);
  delete[] systemId;
  systemId = fresh;
  if (inputFile != nullptr) {
    std::fclose(inputFile);
    inputFile = nullptr;
  }
  fileDone = false;
}

char* InputSourceImpl::getSystemId() { return systemId; }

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

int InputSourceImpl::readByteChunk(int count, unsigned char* buffer) {
  if (count <= 0 || buffer == nullptr) return 0;
  if (systemId != nullptr) {
    if (inputFile == nullptr) {
      // A file that was read to its end is not opened again: a caller that
      // reads until 0 must see its end, not the file from the start.
      if (fileDone) return 0;
      inputFile = std::fopen(systemId, "rb");
      if (inputFile == nullptr) return 0;
    }
    size_t n = std::fread(buffer, 1, static_cast<size_t>(count), inputFile);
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
    delete[] publicId;
    throw;
  }
}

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
  if (locator != nullptr) locator->destroy();
}

void* SAXParseExceptionImpl::getSAXExceptionImpl() { return this; }
const unsigned short* SAXParseExceptionImpl::getMessage() { return SAXExceptionImpl::getMessage(); }
void SAXParseExceptionImpl::destroy() { delete this; }
void* SAXParseExceptionImpl::getSAXParseExceptionImpl() { return this; }
// The exception owns its locator: one stored earlier is released, so that
// replacing it does not leak.
void SAXParseExceptionImpl::setLocator(SAX::Locator* l) {
  if (locator != nullptr && locator != l) locator->destroy();
  locator = l;
}
SAX::Locator* SAXParseExceptionImpl::getLocator() { return locator; }

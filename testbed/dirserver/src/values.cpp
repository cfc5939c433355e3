// Values between native records and the store's byte form. Native layouts
// are built by one routine that either measures (no area) or writes, so the
// room asked for and the room used never differ.
#include "dirserver/values.h"

#include <cstring>

#include "dirapi/errors.h"

namespace dirserver {
namespace {

using dirstore::Bytes;

// --- store form -------------------------------------------------------------

class Out {
 public:
  explicit Out(Bytes* b) : b_(b) {}
  void u32(uint32_t v) { raw(&v, 4); }
  void u16(uint16_t v) { raw(&v, 2); }
  void raw(const void* p, size_t n) {
    if (n == 0) return;
    const uint8_t* q = static_cast<const uint8_t*>(p);
    b_->insert(b_->end(), q, q + n);
  }
  // A counted text; false when it is too long.
  bool text(const unicode* s) {
    size_t n = units(s);
    if (n > kMaxValueTextUnits) return false;
    u32(static_cast<uint32_t>(n));
    raw(s, n * 2);
    return true;
  }
  static size_t units(const unicode* s) {
    if (s == nullptr) return 0;
    size_t n = 0;
    while (n <= kMaxValueTextUnits && s[n] != 0) ++n;
    return n;
  }

 private:
  Bytes* b_;
};

class In {
 public:
  explicit In(const Bytes& b) : p_(b.data()), left_(b.size()) {}
  bool u32(uint32_t* v) { return raw(v, 4); }
  bool u16(uint16_t* v) { return raw(v, 2); }
  bool raw(void* out, size_t n) {
    if (n > left_) return false;
    if (n != 0) std::memcpy(out, p_, n);
    p_ += n;
    left_ -= n;
    return true;
  }
  // A counted text: its units stay where they are.
  bool text(const uint8_t** units, uint32_t* count) {
    if (!u32(count) || *count > kMaxValueTextUnits || static_cast<size_t>(*count) * 2 > left_)
      return false;
    *units = p_;
    p_ += static_cast<size_t>(*count) * 2;
    left_ -= static_cast<size_t>(*count) * 2;
    return true;
  }
  bool bytes(const uint8_t** at, size_t n) {
    if (n > left_) return false;
    *at = p_;
    p_ += n;
    left_ -= n;
    return true;
  }
  bool done() const { return left_ == 0; }
  size_t left() const { return left_; }

 private:
  const uint8_t* p_;
  size_t left_;
};

bool isText(uint32_t syntax) {
  return (syntax >= SYN_DIST_NAME && syntax <= SYN_NU_STRING) || syntax == SYN_TEL_NUMBER ||
         syntax == SYN_CLASS_NAME;
}
bool isNumber(uint32_t syntax) {
  return syntax == SYN_BOOLEAN || syntax == SYN_INTEGER || syntax == SYN_COUNTER ||
         syntax == SYN_TIME || syntax == SYN_INTERVAL;
}
bool isOctets(uint32_t syntax) { return syntax == SYN_UNKNOWN || syntax == SYN_OCTET_STRING; }

// --- native form --------------------------------------------------------------

// Places pieces in an area, or only measures them when the area is null.
class Layout {
 public:
  Layout(uint8_t* area, size_t room) : area_(area), room_(room) {}
  // Room for n bytes aligned to `align`; null when measuring or full.
  void* take(size_t n, size_t align) {
    size_t at = (used_ + align - 1) & ~(align - 1);
    used_ = at + n;
    if (area_ == nullptr || used_ > room_) {
      full_ = full_ || area_ != nullptr;
      return nullptr;
    }
    return area_ + at;
  }
  // A terminated copy of a counted text.
  const unicode* text(const uint8_t* units, uint32_t count) {
    auto* t = static_cast<unicode*>(take((static_cast<size_t>(count) + 1) * 2, 2));
    if (t == nullptr) return nullptr;
    if (count != 0) std::memcpy(t, units, static_cast<size_t>(count) * 2);
    t[count] = 0;
    return t;
  }
  const uint8_t* copy(const uint8_t* p, size_t n) {
    if (n == 0) return nullptr;
    auto* q = static_cast<uint8_t*>(take(n, 1));
    if (q != nullptr) std::memcpy(q, p, n);
    return q;
  }
  size_t used() const { return used_; }
  bool writing() const { return area_ != nullptr && !full_; }

 private:
  uint8_t* area_;
  size_t room_;
  size_t used_ = 0;
  bool full_ = false;
};

// A record of type T in the layout; a throwaway when measuring, so the
// fields can be written either way.
template <class T>
T* record(Layout& l, T* scratch) {
  void* p = l.take(sizeof(T), alignof(T));
  T* r = p != nullptr ? static_cast<T*>(p) : scratch;
  std::memset(static_cast<void*>(r), 0, sizeof(T));
  return r;
}

// Builds the native form of a decoded value; false when the bytes do not
// fit the syntax.
bool build(uint32_t syntax, const Bytes& bytes, Layout& l, const void** data, uint32_t* size) {
  In in(bytes);
  const uint8_t* t = nullptr;
  uint32_t n = 0;
  *size = 0;
  *data = nullptr;
  if (isText(syntax)) {
    if (bytes.size() % 2 != 0 || bytes.size() / 2 > kMaxValueTextUnits) return false;
    *data = l.text(bytes.data(), static_cast<uint32_t>(bytes.size() / 2));
    *size = static_cast<uint32_t>(bytes.size() + 2);
    return true;
  }
  if (isOctets(syntax)) {
    *data = l.copy(bytes.data(), bytes.size());
    *size = static_cast<uint32_t>(bytes.size());
    return true;
  }
  if (isNumber(syntax)) {
    if (bytes.size() != 4) return false;
    void* p = l.take(4, 4);
    if (p != nullptr) std::memcpy(p, bytes.data(), 4);
    *data = p;
    *size = 4;
    return true;
  }
  switch (syntax) {
    case SYN_TIMESTAMP: {
      DDSTIMESTAMP scratch, *r = record(l, &scratch);
      if (!in.u32(&r->seconds) || !in.u16(&r->replicaNumber) || !in.u16(&r->event) || !in.done())
        return false;
      *data = l.writing() ? r : nullptr;
      *size = 8;
      return true;
    }
    case SYN_CI_LIST:
    case SYN_PO_ADDRESS: {
      DDCCILIST scratch, *r = record(l, &scratch);
      const DDCCILIST* at = l.writing() ? r : nullptr;
      uint32_t count = 0;
      if (!in.u32(&count) || count > in.left() / 4) return false;
      auto** list = static_cast<const unicode**>(l.take(sizeof(unicode*) * count, alignof(unicode*)));
      for (uint32_t i = 0; i < count; ++i) {
        if (!in.text(&t, &n)) return false;
        const unicode* s = l.text(t, n);
        if (list != nullptr) list[i] = s;
      }
      if (!in.done()) return false;
      r->count = count;
      r->list = list;
      *data = at;
      return true;
    }
    case SYN_FAX_NUMBER: {
      DDCFAXNUMBER scratch, *r = record(l, &scratch);
      const DDCFAXNUMBER* at = l.writing() ? r : nullptr;
      const uint8_t* bits = nullptr;
      if (!in.text(&t, &n)) return false;
      r->telephoneNumber = l.text(t, n);
      if (!in.u32(&r->bitCount) || !in.u32(&r->byteCount) || !in.bytes(&bits, r->byteCount) ||
          !in.done())
        return false;
      r->bitString = l.copy(bits, r->byteCount);
      *data = at;
      return true;
    }
    case SYN_NET_ADDRESS: {
      uint32_t type = 0, length = 0;
      const uint8_t* addr = nullptr;
      if (!in.u32(&type) || !in.u32(&length) || !in.bytes(&addr, length) || !in.done()) return false;
      auto* r = static_cast<DDCNETADDRESS*>(l.take(sizeof(DDCNETADDRESS) + length, 4));
      if (r != nullptr) {
        r->type = type;
        r->length = length;
        if (length != 0) std::memcpy(r + 1, addr, length);
      }
      *data = r;
      return true;
    }
    case SYN_OCTET_LIST: {
      DDCOCTETLIST scratch, *r = record(l, &scratch);
      const DDCOCTETLIST* at = l.writing() ? r : nullptr;
      uint32_t count = 0;
      if (!in.u32(&count) || count > in.left() / 4) return false;
      auto* items = static_cast<DDCOCTETLISTITEM*>(
          l.take(sizeof(DDCOCTETLISTITEM) * count, alignof(DDCOCTETLISTITEM)));
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t itemSize = 0;
        const uint8_t* b = nullptr;
        if (!in.u32(&itemSize) || !in.bytes(&b, itemSize)) return false;
        const uint8_t* c = l.copy(b, itemSize);
        if (items != nullptr) {
          items[i].size = itemSize;
          items[i].data = c;
        }
      }
      if (!in.done()) return false;
      r->count = count;
      r->list = items;
      *data = at;
      return true;
    }
    case SYN_EMAIL_ADDRESS: {
      DDCEMAIL scratch, *r = record(l, &scratch);
      const DDCEMAIL* at = l.writing() ? r : nullptr;
      if (!in.u32(&r->type) || !in.text(&t, &n) || !in.done()) return false;
      r->address = l.text(t, n);
      *data = at;
      return true;
    }
    case SYN_PATH: {
      DDCPATH scratch, *r = record(l, &scratch);
      const DDCPATH* at = l.writing() ? r : nullptr;
      if (!in.u32(&r->nameSpaceType) || !in.text(&t, &n)) return false;
      r->volumeDN = l.text(t, n);
      if (!in.text(&t, &n) || !in.done()) return false;
      r->volumePath = l.text(t, n);
      *data = at;
      return true;
    }
    case SYN_REPLICA_POINTER: {
      DDCREPLICA scratch, *r = record(l, &scratch);
      const DDCREPLICA* at = l.writing() ? r : nullptr;
      if (!in.text(&t, &n)) return false;
      r->serverDN = l.text(t, n);
      if (!in.u32(&r->type) || !in.u32(&r->number) || !in.u32(&r->rootID) || !in.done())
        return false;
      *data = at;
      return true;
    }
    case SYN_OBJECT_ACL: {
      DDCACL scratch, *r = record(l, &scratch);
      const DDCACL* at = l.writing() ? r : nullptr;
      if (!in.u32(&r->privileges) || !in.text(&t, &n)) return false;
      r->attrName = l.text(t, n);
      if (!in.text(&t, &n) || !in.done()) return false;
      r->trusteeDN = l.text(t, n);
      *data = at;
      return true;
    }
    case SYN_STREAM:
      return bytes.empty();
    case SYN_BACK_LINK: {
      DDCBACKLINK scratch, *r = record(l, &scratch);
      const DDCBACKLINK* at = l.writing() ? r : nullptr;
      if (!in.u32(&r->remoteID) || !in.text(&t, &n) || !in.done()) return false;
      r->serverDN = l.text(t, n);
      *data = at;
      return true;
    }
    case SYN_TYPED_NAME: {
      DDCTYPEDNAME scratch, *r = record(l, &scratch);
      const DDCTYPEDNAME* at = l.writing() ? r : nullptr;
      if (!in.u32(&r->level) || !in.u32(&r->interval) || !in.text(&t, &n) || !in.done())
        return false;
      r->entryDN = l.text(t, n);
      *data = at;
      return true;
    }
    case SYN_HOLD: {
      DDCHOLD scratch, *r = record(l, &scratch);
      const DDCHOLD* at = l.writing() ? r : nullptr;
      if (!in.u32(&r->amount) || !in.text(&t, &n) || !in.done()) return false;
      r->entryDN = l.text(t, n);
      *data = at;
      return true;
    }
    default:
      return false;
  }
}

// The syntax a stored value is handed out as: its own, or raw bytes.
uint32_t handedSyntax(uint32_t syntax, const Bytes& bytes) {
  if (syntax >= DDS_SYNTAX_COUNT) return static_cast<uint32_t>(SYN_UNKNOWN);
  Layout measure(nullptr, 0);
  const void* data = nullptr;
  uint32_t size = 0;
  return build(syntax, bytes, measure, &data, &size) ? syntax : static_cast<uint32_t>(SYN_UNKNOWN);
}

}  // namespace

int valueToStore(const DDCVALUE& v, Bytes* out) {
  out->clear();
  Out o(out);
  const uint32_t syntax = v.syntax;
  if (syntax >= DDS_SYNTAX_COUNT) return DDS_ERR_SYNTAX_VIOLATION;
  if (syntax == SYN_STREAM) return 0;
  if (v.data == nullptr) {
    if (isOctets(syntax) && v.size == 0) return 0;
    return DDS_ERR_SYNTAX_VIOLATION;
  }
  if (isText(syntax)) {
    const auto* s = static_cast<const unicode*>(v.data);
    size_t n = Out::units(s);
    if (n > kMaxValueTextUnits) return DDS_ERR_SYNTAX_VIOLATION;
    o.raw(s, n * 2);
    return 0;
  }
  if (isOctets(syntax)) {
    o.raw(v.data, v.size);
    return 0;
  }
  if (isNumber(syntax)) {
    o.raw(v.data, 4);
    return 0;
  }
  bool ok = true;
  switch (syntax) {
    case SYN_TIMESTAMP: {
      const auto* r = static_cast<const DDSTIMESTAMP*>(v.data);
      o.u32(r->seconds);
      o.u16(r->replicaNumber);
      o.u16(r->event);
      break;
    }
    case SYN_CI_LIST:
    case SYN_PO_ADDRESS: {
      const auto* r = static_cast<const DDCCILIST*>(v.data);
      if (r->count > kMaxValueTextUnits || (r->count != 0 && r->list == nullptr))
        return DDS_ERR_SYNTAX_VIOLATION;
      o.u32(r->count);
      for (uint32_t i = 0; i < r->count && ok; ++i) ok = o.text(r->list[i]);
      break;
    }
    case SYN_FAX_NUMBER: {
      const auto* r = static_cast<const DDCFAXNUMBER*>(v.data);
      if (r->byteCount != 0 && r->bitString == nullptr) return DDS_ERR_SYNTAX_VIOLATION;
      ok = o.text(r->telephoneNumber);
      o.u32(r->bitCount);
      o.u32(r->byteCount);
      o.raw(r->bitString, r->byteCount);
      break;
    }
    case SYN_NET_ADDRESS: {
      const auto* r = static_cast<const DDCNETADDRESS*>(v.data);
      o.u32(r->type);
      o.u32(r->length);
      o.raw(r + 1, r->length);
      break;
    }
    case SYN_OCTET_LIST: {
      const auto* r = static_cast<const DDCOCTETLIST*>(v.data);
      if (r->count != 0 && r->list == nullptr) return DDS_ERR_SYNTAX_VIOLATION;
      o.u32(r->count);
      for (uint32_t i = 0; i < r->count; ++i) {
        if (r->list[i].size != 0 && r->list[i].data == nullptr) return DDS_ERR_SYNTAX_VIOLATION;
        o.u32(r->list[i].size);
        o.raw(r->list[i].data, r->list[i].size);
      }
      break;
    }
    case SYN_EMAIL_ADDRESS: {
      const auto* r = static_cast<const DDCEMAIL*>(v.data);
      o.u32(r->type);
      ok = o.text(r->address);
      break;
    }
    case SYN_PATH: {
      const auto* r = static_cast<const DDCPATH*>(v.data);
      o.u32(r->nameSpaceType);
      ok = o.text(r->volumeDN) && o.text(r->volumePath);
      break;
    }
    case SYN_REPLICA_POINTER: {
      const auto* r = static_cast<const DDCREPLICA*>(v.data);
      ok = o.text(r->serverDN);
      o.u32(r->type);
      o.u32(r->number);
      o.u32(r->rootID);
      break;
    }
    case SYN_OBJECT_ACL: {
      const auto* r = static_cast<const DDCACL*>(v.data);
      o.u32(r->privileges);
      ok = o.text(r->attrName) && o.text(r->trusteeDN);
      break;
    }
    case SYN_BACK_LINK: {
      const auto* r = static_cast<const DDCBACKLINK*>(v.data);
      o.u32(r->remoteID);
      ok = o.text(r->serverDN);
      break;
    }
    case SYN_TYPED_NAME: {
      const auto* r = static_cast<const DDCTYPEDNAME*>(v.data);
      o.u32(r->level);
      o.u32(r->interval);
      ok = o.text(r->entryDN);
      break;
    }
    case SYN_HOLD: {
      const auto* r = static_cast<const DDCHOLD*>(v.data);
      o.u32(r->amount);
      ok = o.text(r->entryDN);
      break;
    }
    default:
      return DDS_ERR_SYNTAX_VIOLATION;
  }
  return ok ? 0 : DDS_ERR_SYNTAX_VIOLATION;
}

size_t nativeSize(uint32_t syntax, const Bytes& bytes) {
  uint32_t handed = handedSyntax(syntax, bytes);
  Layout measure(nullptr, 0);
  const void* data = nullptr;
  uint32_t size = 0;
  build(handed, bytes, measure, &data, &size);
  return measure.used();
}

bool valueToNative(uint32_t syntax, const Bytes& bytes, uint8_t* area, size_t room,
                   const void** data, uint32_t* size, uint32_t* handed, size_t* used) {
  *handed = handedSyntax(syntax, bytes);
  *used = nativeSize(*handed, bytes);
  if (*used > room) return false;
  Layout l(area, room);
  build(*handed, bytes, l, data, size);
  return true;
}

Bytes valueForRecord(uint32_t syntax, const Bytes& bytes) {
  Bytes out = bytes;
  if (isText(syntax)) {
    out.push_back(0);
    out.push_back(0);
  }
  return out;
}

}  // namespace dirserver

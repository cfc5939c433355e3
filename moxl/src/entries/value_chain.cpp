// Value chains and the table of those MXEntry objects hold (see value_chain.h).
#include "value_chain.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "jni/jni_util.h"

// Holds read values in a linked list of malloc'd segments and lets Java refer to such a list by a
// number, not a pointer. Segments are added at the tail, and values are found through counts that
// the reader writes into them. One mutex guards the table of shared owners, so a removed chain
// lives on while a caller still holds it.
ValueChain::~ValueChain() {
  while (head_ != nullptr) {
    ValueSegment* next = head_->pNext;
    std::free(head_);
    head_ = next;
  }
}

ValueSegment* ValueChain::append() {
  auto* s = static_cast<ValueSegment*>(std::malloc(sizeof(ValueSegment)));
  if (s == nullptr) return nullptr;
  // Only the header is zeroed, so the counts start at 0; the data has no defined content until a
  // read fills it.
  std::memset(s, 0, offsetof(ValueSegment, data));
  if (tail_ == nullptr) {
    head_ = tail_ = s;
  } else {
    tail_->pNext = s;
    tail_ = s;
  }
  return s;
}

void ValueChain::dropLastUnlessFirst() {
  // Does nothing for an empty chain or a single segment.
  if (head_ == nullptr || head_ == tail_) return;
  ValueSegment* before = head_;
  while (before->pNext != tail_) before = before->pNext;
  std::free(tail_);
  before->pNext = nullptr;
  tail_ = before;
}

const DDCVALUE* ValueChain::at(int32_t i) const {
  // With 5 values in the first segment and 3 in the second, index 6 lies at offset 1 of the
  // second.
  for (const ValueSegment* s = head_; s != nullptr; s = s->pNext)
    if (i >= s->nCumulativeValues && i - s->nCumulativeValues < s->nValuesThisSegment)
      return reinterpret_cast<const DDCVALUE*>(s->data) + (i - s->nCumulativeValues);
  return nullptr;
}

namespace moxl {

namespace {

struct Table {
  std::mutex lock;
  std::map<uint32_t, std::shared_ptr<ValueChain>> chains;
  uint32_t next = 1;
};

Table& table() {
  static Table* t = new Table;  // never destroyed: entries may be cleaned up at exit
  return *t;
}

// The most chains alive at once.
constexpr size_t kMaxChains = 1u << 20;

}  // namespace

uint32_t AddChain(std::shared_ptr<ValueChain> chain) {
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  if (t.chains.size() >= kMaxChains) return 0;
  while (t.next == 0 || t.chains.count(t.next) != 0) ++t.next;
  // The counter may wrap to 0; the loop above skips that and ids still in use.
  const uint32_t id = t.next++;
  t.chains.emplace(id, std::move(chain));
  return id;
}

std::shared_ptr<ValueChain> FindChain(uint32_t id) {
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.chains.find(id);
  return it == t.chains.end() ? nullptr : it->second;
}

bool RemoveChain(uint32_t id) {
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  return t.chains.erase(id) == 1;
}

size_t LiveChains() {
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  return t.chains.size();
}

jbyteArray RawBufferOf(JNIEnv* env, uint32_t id) {
  const uint64_t wide = id;
  jbyteArray raw = env->NewByteArray(sizeof wide);
  if (raw == nullptr) return nullptr;
  env->SetByteArrayRegion(raw, 0, sizeof wide, reinterpret_cast<const jbyte*>(&wide));
  return raw;
}

bool IdOfRawBuffer(JNIEnv* env, jbyteArray raw, const char* op, uint32_t* id) {
  *id = 0;
  if (raw == nullptr) return true;
  uint64_t wide = 0;
  if (env->GetArrayLength(raw) == static_cast<jsize>(sizeof wide)) {
    env->GetByteArrayRegion(raw, 0, sizeof wide, reinterpret_cast<jbyte*>(&wide));
    // Rejects 0 and anything above 32 bits, which RawBufferOf does not write for a registered
    // chain.
    if (wide != 0 && wide <= UINT32_MAX) {
      *id = static_cast<uint32_t>(wide);
      return true;
    }
  }
  ThrowJavaException(env, kIllegalArgument, op);
  return false;
}

}  // namespace moxl

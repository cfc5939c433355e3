// The iterator call of the stand-in (DDCIteratorToCB). The store keeps no
// iterators: each step is recorded with the fields the caller set and
// answers a scripted reply, looked up first as "DDCIteratorToCB:<sub-verb>",
// then as "DDCIteratorToCB". Out-data: the bytes written over the record
// from `err` on (err, phIterCopy, iCounted, iNumSkipped, uIteratorPos,
// uPositionable, uIterIndex, flBool); for a delivery, the image of the
// entries (dirserver/images.h), its pointer slots, and the deliveries: pairs
// of 4-byte numbers (1: entry information at the offset, to the entry
// callback; 2: a DDCVALUE at the offset, to the value callback). A delivery
// ends at a callback's first nonzero result, which is returned.
//
// Unscripted, a step succeeds with `err` 0; creation gives the iterator a
// new handle. Each step then reports to the iterator callback with
// uSubVerb set to the step.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

#include "dirapi/errors.h"
#include "dirapi/iterator.h"
#include "images.h"

using dirserver::Arg;
using namespace dirserver::detail;

namespace {

std::atomic<uint32_t> g_nextIterator{1};

std::string describeIndex(const DDCIndex* index, uint32_t count) {
  if (index == nullptr) return "null";
  std::string out = std::to_string(count) + ":";
  for (size_t i = 0; index[i].uTag != 0 || index[i].pAttr != nullptr; ++i) {
    if (i != 0) out += ";";
    out += std::to_string(index[i].uTag) + "," + (index[i].pAttr != nullptr ? toUtf8(index[i].pAttr) : "null");
  }
  return out;
}

int deliver(const dirserver::Reply& scripted, DDCIter* iter, DDCEntryInfoCB entryCB, DDCReadCB readCB,
            void* clientData) {
  OwnImage image;
  if (!loadImage(scripted, 1, 2, &image) || scripted.out.size() < 4) return 0;
  const std::vector<uint8_t>& steps = scripted.out[3];
  for (size_t i = 0; i + 8 <= steps.size(); i += 8) {
    uint32_t kind = 0, at = 0;
    std::memcpy(&kind, &steps[i], 4);
    std::memcpy(&at, &steps[i + 4], 4);
    if (at >= image.size) break;
    int rc = 0;
    if (kind == 1 && entryCB != nullptr) rc = entryCB(iter->context, image.data() + at, clientData);
    if (kind == 2 && readCB != nullptr && image.size - at >= sizeof(DDCVALUE))
      rc = readCB(iter->context, reinterpret_cast<const DDCVALUE*>(image.data() + at), clientData);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

extern "C" int DDCIteratorToCB(uint32_t subVerb, DDCIter* iter, uint32_t bufferSize, DDCIterCB iteratorCB,
                               DDCEntryInfoCB entryInfoCB, DDCReadCB readCB, void* clientData) {
  if (iter == nullptr) {
    record("DDCIteratorToCB", std::to_string(subVerb) + " null", {numberArg("subVerb", subVerb)});
    return DDS_ERR_INVALID_REQUEST;
  }
  record("DDCIteratorToCB", std::to_string(subVerb) + " " + std::to_string(iter->context),
         {numberArg("subVerb", subVerb), numberArg("context", static_cast<uint32_t>(iter->context)),
          numberArg("bufferSize", bufferSize), numberArg("phIterator", iter->phIterator),
          numberArg("phOtherIter", iter->phOtherIter), numberArg("TimeLimit", iter->TimeLimit),
          numberArg("MaxEntries", iter->MaxEntries), numberArg("MovePosition", iter->MovePosition),
          numberArg("NumToGet", iter->NumToGet), numberArg("uPosition", iter->uPosition),
          numberArg("sNumberToSkip", static_cast<uint32_t>(iter->sNumberToSkip)),
          numberArg("filter?", iter->pFilter != nullptr), textArg("pAttrString", iter->pAttrString),
          textArg("pTypeDown", iter->pTypeDown),
          describedArg("index", describeIndex(iter->pIndexAttrs, iter->uNumIndexAttrs)),
          numberArg("entryInfoCB?", entryInfoCB != nullptr), numberArg("readCB?", readCB != nullptr)});
  dirserver::Reply scripted;
  const bool isScripted = takeReply(("DDCIteratorToCB:" + std::to_string(subVerb)).c_str(), &scripted) ||
                          takeReply("DDCIteratorToCB", &scripted);
  iter->err = 0;
  if (isScripted) {
    if (!scripted.out.empty() && !scripted.out[0].empty()) {
      constexpr size_t kFrom = offsetof(DDCIter, err);
      const size_t n = std::min(scripted.out[0].size(), sizeof(DDCIter) - kFrom);
      std::memcpy(reinterpret_cast<unsigned char*>(iter) + kFrom, scripted.out[0].data(), n);
    }
    if (scripted.code != 0) return scripted.code;
  } else if (subVerb == DDC_ITER_CREATE) {
    iter->phIterator = g_nextIterator++;
  }
  iter->uSubVerb = subVerb;
  if (isScripted) {
    int rc = deliver(scripted, iter, entryInfoCB, readCB, clientData);
    if (rc != 0) return rc;
  }
  if (iteratorCB != nullptr) iteratorCB(iter, clientData);
  return 0;
}

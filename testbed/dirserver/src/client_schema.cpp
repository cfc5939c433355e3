// Schema calls of the stand-in. The server's schema is not changed through
// them: each call is recorded with copies of its arguments and answers a
// scripted reply, or 0 (reads: nothing) when none is scripted.
//
// Out-data of the to-buffer reads: the image written at the buffer's start
// (dirserver/images.h), the count, the image's pointer slots. The
// to-callback reads take the same three items and hand the records of the
// image (8-byte name pointers or 16-byte definitions, `count` of them) to
// the callback, ending at its first nonzero result, which they return.
// DDCReadAttrDef: syntax, flags, upper limit, lower limit.
#include <cstring>
#include <string>

#include "dirapi/schema.h"
#include "images.h"

using dirserver::Arg;
using namespace dirserver::detail;

namespace {

// Serves the schema calls that return only a code. The name given is also the key for the scripted
// reply, so it must match the name used in scripts.
int simple(const char* function, DDCContext context, std::vector<Arg> args) {
  record(function, std::to_string(context), std::move(args));
  dirserver::Reply scripted;
  return takeReply(function, &scripted) ? scripted.code : 0;
}

// Serves the reads that fill a caller's buffer. `args` is only what gets recorded, so `bufferSize`
// is passed a second time on its own, as the limit for writing the image.
int toBuffer(const char* function, DDCContext context, std::vector<Arg> args, uint32_t bufferSize, void* buffer,
             uint32_t* count) {
  record(function, std::to_string(context), std::move(args));
  dirserver::Reply scripted;
  // Set before the lookup, so that an unscripted read gives an empty result with code 0.
  if (count != nullptr) *count = 0;
  if (!takeReply(function, &scripted)) return 0;
  // Takes items 0 and 2 of the out-data, the image and its pointer slots; the count between them
  // is copied separately below.
  writeImage(scripted, 0, 2, buffer, bufferSize);
  replyOut(scripted, 1, count, sizeof *count);
  // The code is returned after the outputs are filled, so a script can pair an error code with
  // data.
  return scripted.code;
}

// Hands `count` records of `itemSize` bytes of the scripted image to `each`.
template <class Each>
int toCallback(const char* function, DDCContext context, std::vector<Arg> args, size_t itemSize, Each each) {
  // `each` gets a pointer to the raw bytes of one record and returns the callback's result. The
  // lambdas passed in turn those bytes into typed arguments, so this loop needs to know only the
  // record size.
  record(function, std::to_string(context), std::move(args));
  dirserver::Reply scripted;
  if (!takeReply(function, &scripted)) return 0;
  OwnImage image;
  // No image means no records: the scripted code is returned without running the callback.
  if (!loadImage(scripted, 0, 2, &image)) return scripted.code;
  const uint32_t count = replyNumber(scripted, 1, 0);
  // Hands out whole records only. With 16-byte records, a 40-byte image and a count of 3, the
  // third would end at byte 48, so two are handed out.
  for (uint32_t i = 0; i < count && (static_cast<size_t>(i) + 1) * itemSize <= image.size; ++i) {
    // The pointer leads into an image owned by this call and is good only until it returns.
    int rc = each(image.data() + i * itemSize);
    if (rc != 0) return rc;
  }
  return scripted.code;
}

}  // namespace

extern "C" int DDCAddOptionalsToClass(DDCContext context, const unicode* className, unicode** optionals) {
  return simple("DDCAddOptionalsToClass", context,
                {textArg("className", className), describedArg("optionals", describeList(optionals))});
}

extern "C" int DDCRemoveClass(DDCContext context, const unicode* className) {
  return simple("DDCRemoveClass", context, {textArg("className", className)});
}

extern "C" int DDCRemoveAttributeDefinition(DDCContext context, const unicode* attributeName) {
  return simple("DDCRemoveAttributeDefinition", context, {textArg("attributeName", attributeName)});
}

extern "C" int DDCDefineAttribute(DDCContext context, const unicode* attributeName, const DDCATTRDEFVALUE* value) {
  // "value?" is recorded as 1 or 0, which keeps a null definition apart from one whose members are
  // all zero. The members are added only when there is a definition to read.
  std::vector<Arg> args{textArg("attributeName", attributeName), numberArg("value?", value != nullptr)};
  if (value != nullptr) {
    args.push_back(numberArg("flags", value->flags));
    args.push_back(numberArg("syntax", value->syntax));
    args.push_back(numberArg("lowerLimit", value->lowerLimit));
    args.push_back(numberArg("upperLimit", value->upperLimit));
    // A null identifier is recorded with length 0, so that a nonzero asn1Size does not cause a
    // read through null. The size the caller gave is still recorded as it stands on the next line.
    args.push_back(bytesArg("asn1ID", value->asn1ID, value->asn1ID != nullptr ? value->asn1Size : 0));
    args.push_back(numberArg("asn1Size", value->asn1Size));
  }
  return simple("DDCDefineAttribute", context, std::move(args));
}

extern "C" int DDCDefineClass(DDCContext context, const unicode* className, const DDCCLASSDEFVALUE* value) {
  std::vector<Arg> args{textArg("className", className), numberArg("value?", value != nullptr)};
  if (value != nullptr) {
    // The structure carries no count for this list, and describeAcls needs one, so the entries are
    // counted up to the closing null. A null list counts as 0.
    uint32_t acls = 0;
    while (value->defaultACLs != nullptr && value->defaultACLs[acls] != nullptr) ++acls;
    args.push_back(numberArg("flags", value->flags));
    // Same guard as in DDCDefineAttribute: the size is used as a length only when there are bytes
    // behind it.
    args.push_back(bytesArg("asn1ID", value->asn1ID, value->asn1ID != nullptr ? value->asn1Size : 0));
    args.push_back(numberArg("asn1Size", value->asn1Size));
    args.push_back(describedArg("super", describeList(value->super)));
    args.push_back(describedArg("containment", describeList(value->containment)));
    args.push_back(describedArg("naming", describeList(value->naming)));
    args.push_back(describedArg("mandatory", describeList(value->mandatory)));
    args.push_back(describedArg("optional", describeList(value->optional)));
    args.push_back(describedArg("defaultACLs", describeAcls(acls, value->defaultACLs)));
  }
  return simple("DDCDefineClass", context, std::move(args));
}

extern "C" int DDCModifyClassDefinition(DDCContext context, const unicode* className, unicode** addOptionals,
                                        unicode** delOptionals, uint32_t addCount, DDCACL** addACLs,
                                        uint32_t delCount, DDCACL** delACLs) {
  // The ACL lists come with counts from the caller here, so they are not searched for a closing
  // null as in DDCDefineClass.
  return simple("DDCModifyClassDefinition", context,
                {textArg("className", className), describedArg("addOptionals", describeList(addOptionals)),
                 describedArg("delOptionals", describeList(delOptionals)),
                 describedArg("addACLs", describeAcls(addCount, addACLs)),
                 describedArg("delACLs", describeAcls(delCount, delACLs))});
}

extern "C" int DDCNewSchemaEpoch(DDCContext context) { return simple("DDCNewSchemaEpoch", context, {}); }

extern "C" int DDCListContainableClassesToBuffer(DDCContext context, uint32_t itemSize, uint32_t bufferSize,
                                                 void* buffer, uint32_t* count) {
  // `itemSize` is recorded but has no part in the reply. `bufferSize` appears twice, once for the
  // record and once as the limit for writing.
  return toBuffer("DDCListContainableClassesToBuffer", context,
                  {numberArg("itemSize", itemSize), numberArg("bufferSize", bufferSize)}, bufferSize, buffer, count);
}

extern "C" int DDCListContainableClassesToCB(DDCContext context, uint32_t bufferSize, DDCClassNameCB callback,
                                             void* clientData) {
  // The 8 is the size of one record and has to agree with the pointer size the lambda copies.
  // Capturing by reference is fine because toCallback runs the lambda before it returns.
  // `bufferSize` is recorded but does not limit what is handed out.
  return toCallback("DDCListContainableClassesToCB", context, {numberArg("bufferSize", bufferSize)}, 8,
                    [&](const unsigned char* item) {
                      const unicode* name = nullptr;
                      // Copies the pointer out of raw bytes instead of reading them through a cast
                      // pointer.
                      std::memcpy(&name, item, sizeof name);
                      return callback(context, name, clientData);
                    });
}

extern "C" int DDCReadAttrDef(DDCContext context, const unicode* attributeName, uint32_t* syntax, uint32_t* flags,
                              uint32_t* upperLimit, uint32_t* lowerLimit) {
  record("DDCReadAttrDef", std::to_string(context), {textArg("attributeName", attributeName)});
  dirserver::Reply scripted;
  // Unlike the counted reads, nothing is cleared here: with no scripted reply the four outputs
  // keep what the caller had in them, and the result is 0.
  if (!takeReply("DDCReadAttrDef", &scripted)) return 0;
  replyOut(scripted, 0, syntax, sizeof *syntax);
  replyOut(scripted, 1, flags, sizeof *flags);
  // The items follow this call's parameter order, upper limit before lower. DDCDefineAttribute
  // records the two the other way round, so a script must not copy that order.
  replyOut(scripted, 2, upperLimit, sizeof *upperLimit);
  replyOut(scripted, 3, lowerLimit, sizeof *lowerLimit);
  return scripted.code;
}

extern "C" int DDCReadAttrDefToBuffer(DDCContext context, uint32_t infoType, unicode** names, uint32_t itemSize,
                                      uint32_t bufferSize, void* buffer, uint32_t* count) {
  // `names` and `infoType` are recorded but do not filter anything: the scripted image is handed
  // over whatever was asked for.
  return toBuffer("DDCReadAttrDefToBuffer", context,
                  {numberArg("infoType", infoType), describedArg("names", describeList(names)),
                   numberArg("itemSize", itemSize), numberArg("bufferSize", bufferSize)},
                  bufferSize, buffer, count);
}

extern "C" int DDCReadAttrDefToCB(DDCContext context, uint32_t infoType, unicode** names, uint32_t bufferSize,
                                  DDCAttrDefCB callback, void* clientData) {
  // The record size passed must be that of the structure the lambda copies, since toCallback uses
  // it both to step through the image and to decide how many records fit.
  return toCallback("DDCReadAttrDefToCB", context,
                    {numberArg("infoType", infoType), describedArg("names", describeList(names)),
                     numberArg("bufferSize", bufferSize)},
                    sizeof(DDCATTRDEF), [&](const unsigned char* item) {
                      DDCATTRDEF def;
                      // The bytes are copied into a proper local structure before its members are
                      // read.
                      std::memcpy(&def, item, sizeof def);
                      return callback(context, def.name, def.def, clientData);
                    });
}

extern "C" int DDCReadClassDefToBuffer(DDCContext context, uint32_t infoType, unicode** names, uint32_t itemSize,
                                       uint32_t bufferSize, void* buffer, uint32_t* count) {
  // As with the attribute read, the arguments only reach the record and the scripted image decides
  // the answer.
  return toBuffer("DDCReadClassDefToBuffer", context,
                  {numberArg("infoType", infoType), describedArg("names", describeList(names)),
                   numberArg("itemSize", itemSize), numberArg("bufferSize", bufferSize)},
                  bufferSize, buffer, count);
}

extern "C" int DDCReadClassDefToCB(DDCContext context, uint32_t infoType, unicode** names, uint32_t bufferSize,
                                   DDCClassDefCB callback, void* clientData) {
  // Same pattern as DDCReadAttrDefToCB with the class structure; the size and the lambda's type
  // have to change together.
  return toCallback("DDCReadClassDefToCB", context,
                    {numberArg("infoType", infoType), describedArg("names", describeList(names)),
                     numberArg("bufferSize", bufferSize)},
                    sizeof(DDCCLASSDEF), [&](const unsigned char* item) {
                      DDCCLASSDEF def;
                      std::memcpy(&def, item, sizeof def);
                      return callback(context, def.name, def.def, clientData);
                    });
}

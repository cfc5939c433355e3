// Status-log configurations of the Driver Set and the drivers: created when
// one starts, deleted with its entry, moved along when it is renamed.
#include <cstring>

#include "common/text.h"
#include "dirapi/errors.h"
#include "dirapi/names.h"
#include "dirapi/trace.h"
#include "slog/slog_internal.h"
#include "slog/status_log.h"
#include "trace/kt_trace.h"

namespace ktdim {

// Takes the first component of the entry's dotted name: ".Sync1.Set1" loses its leading dot, the
// count stops at 5 and the result is "Sync1". On failure *name is left as it was.
bool moduleNameOf(uint32_t entryID, ustring* name) {
  unicode full[DDS_MAX_DN_UNITS];
  full[0] = 0;
  if (DDSGetLocalEntryName(entryID, DDS_NAME_LEADING_DOT, full) != 0) return false;
  const unicode* start = full[0] == '.' ? full + 1 : full;
  size_t n = 0;
  while (start[n] != 0 && start[n] != '.') ++n;
  name->assign(start, n);
  return true;
}

}  // namespace ktdim

namespace {

using ktdim::ustring;
using ktdim::moduleNameOf;

constexpr ktdim::Text16 kLogFileElement{u"log-filename"};
constexpr ktdim::Text16 kLogFolder{u"\\vantix\\logs\\"};
constexpr ktdim::Text16 kLogSuffix{u".log"};
constexpr ktdim::Text16 kMaxSizeAttribute{u"max-size"};
constexpr ktdim::Text16 kMaxSize{u"100000"};
constexpr ktdim::Text16 kDeviceSuccess{u"success"};
constexpr ktdim::Text16 kDeviceRetry{u"retry"};
constexpr ktdim::Text16 kDeviceAll{u"*"};
// Units before the name in the delete event's "CN=name" and the rename
// event's ".CN=old...".
constexpr size_t kDeletePrefixUnits = 3;
constexpr size_t kRenamePrefixUnits = 4;

// A module name becomes part of a log file's path: it must be a plain name.
bool usableName(const ustring& name) {
  if (name.empty()) {
    KTTrace(DDS_TRACE_ENGINE, "%14CStatus log configuration skipped: empty module name");
    return false;
  }
  for (size_t i = 0; i < name.size(); ++i) {
    // A single dot inside a name is accepted and only two in a row are refused: "a.b" passes,
    // "a..b" does not. The index test keeps the look-ahead within the text.
    if (name[i] == '\\' || name[i] == '/' || (name[i] == '.' && i + 1 < name.size() && name[i + 1] == '.')) {
      KTTrace(DDS_TRACE_ENGINE,
              "%14CStatus log configuration skipped for module <%U>: the name holds \"\\\", \"/\" or \"..\"",
              name.c_str());
      return false;
    }
  }
  return true;
}

// Each function pointer may be null, and its step is then skipped. Only a failure to create the
// module element ends the work; the results of the later settings are not looked at.
int create(const ustring& name) {
  const unicode* module = name.c_str();
  if (SLogInit.SLConfigureModuleElement != nullptr) {
    int rc = SLogInit.SLConfigureModuleElement(STATUSLG_MODULE_CREATE, module);
    if (rc != 0) return rc;
  }
  if (SLogInit.SLConfigureControlElement != nullptr) {
    // For the module "Sync1" this gives "\vantix\logs\Sync1.log", which is why the name must have
    // passed usableName.
    const ustring file = ustring(kLogFolder.s) + name + kLogSuffix.s;
    SLogInit.SLConfigureControlElement(module, kLogFileElement.s, file.c_str());
  }
  if (SLogInit.SLConfigureControlAttribute != nullptr)
    SLogInit.SLConfigureControlAttribute(module, kLogFileElement.s, kMaxSizeAttribute.s, kMaxSize.s);
  if (SLogInit.SLConfigureLogDevice != nullptr) {
    SLogInit.SLConfigureLogDevice(module, kDeviceSuccess.s, 0);
    SLogInit.SLConfigureLogDevice(module, kDeviceRetry.s, 0);
    SLogInit.SLConfigureLogDevice(module, kDeviceAll.s, 1);
  }
  return 0;
}

// Returns 0 both for success and for a request that is skipped, such as one with an unusable name
// or an unknown type.
int configure(int type, uint32_t entryID, const unicode* oldDN) {
  ustring name;
  switch (type) {
    case SLOG_CONFIG_CREATE:
      if (!moduleNameOf(entryID, &name) || !usableName(name)) return 0;
      return create(name);
    case SLOG_CONFIG_DELETE:
      // The name must come from the event's text, as the entry is being deleted; entryID is not
      // used here. "CN=Sync1" gives "Sync1", and a bare "CN=" gives an empty name, which
      // usableName refuses.
      if (oldDN == nullptr || DSuninlen(oldDN, kDeletePrefixUnits) < kDeletePrefixUnits) return 0;
      name = oldDN + kDeletePrefixUnits;
      if (!usableName(name) || SLogInit.SLConfigureModuleElement == nullptr) return 0;
      return SLogInit.SLConfigureModuleElement(STATUSLG_MODULE_DELETE, name.c_str());
    case SLOG_CONFIG_RENAME: {
      if (oldDN == nullptr || DSuninlen(oldDN, kRenamePrefixUnits) < kRenamePrefixUnits) return 0;
      ustring old(oldDN + kRenamePrefixUnits);
      // The old name ends at the next dot: ".CN=Sync1.CN=Set1" without its 4 prefix units is
      // "Sync1.CN=Set1", the dot is found at 5, and "Sync1" remains. The search starts at 1, so
      // the cut never leaves an empty name.
      const size_t dot = old.size() > 1 ? old.find('.', 1) : ustring::npos;
      if (dot != ustring::npos) old.resize(dot);
      // The new name is read from the directory by entry id, while the old one is known only from
      // the event. Both must be usable.
      if (!moduleNameOf(entryID, &name) || !usableName(name) || !usableName(old)) return 0;
      if (SLogInit.SLRenameModuleConfig == nullptr) return 0;
      return SLogInit.SLRenameModuleConfig(old.c_str(), name.c_str());
    }
    default:
      return 0;
  }
}

}  // namespace

extern "C" int SLModuleConfiguration(int type, uint32_t entryID, const unicode* oldDN) {
  // Declared before anything reads SLogInit and held until the return, so it spans every call made
  // through those pointers.
  ktdim::SLogUse use;
  if (!use.available()) return 0;
  try {
    // Building the strings can throw, and no exception may leave through this C interface, so
    // whatever is thrown becomes an error code.
    return configure(type, entryID, oldDN);
  } catch (...) {
    return DDS_ERR_NO_MEMORY;
  }
}

// The vocabulary of the system's XML documents and the builders of its input
// and output documents.
//
// QelDtd is one record of the 129 element, attribute and value names, each a
// NUL-terminated 16-bit text; QelDtd_getStrings() returns the single static
// instance, which is constant and never released. STATUS_VALUES holds the
// status level words, indexed by level (0 fatal to 4 retry).
//
// The documents and elements returned by the builders belong to the caller:
// release an input or output element's document through its owner document's
// destroy(); a status element belongs to its document.
//
// Thread safety: the record and the level words are constant and may be read
// from any thread; the builders work on documents used by one thread at a time.
#ifndef VANTIX_QEL_DTD_H
#define VANTIX_QEL_DTD_H

#include "platform/plat_ucsfunc.h"
#include "vantix/dom.h"

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

// Every member of QelDtd in record order, as X(member, text). Elements are
// TAG_, attributes ATTR_, attribute values VAL_.
#define VANTIX_QELDTD_STRINGS(X) \
  X(TAG_QEL, "qel")                                            /*   0 */ \
  X(TAG_SOURCE, "source")                                      /*   1 */ \
  X(TAG_INPUT, "input")                                        /*   2 */ \
  X(TAG_OUTPUT, "output")                                      /*   3 */ \
  X(TAG_PRODUCT, "product")                                    /*   4 */ \
  X(TAG_CONTACT, "contact")                                    /*   5 */ \
  X(TAG_ADD, "add")                                            /*   6 */ \
  X(TAG_MODIFY, "modify")                                      /*   7 */ \
  X(TAG_DELETE, "delete")                                      /*   8 */ \
  X(TAG_RENAME, "rename")                                      /*   9 */ \
  X(TAG_MOVE, "move")                                          /*  10 */ \
  X(TAG_QUERY, "query")                                        /*  11 */ \
  X(TAG_QUERY_SCHEMA, "query-schema")                          /*  12 */ \
  X(TAG_ADD_ASSOCIATION, "add-association")                    /*  13 */ \
  X(TAG_MODIFY_ASSOCIATION, "modify-association")              /*  14 */ \
  X(TAG_REMOVE_ASSOCIATION, "remove-association")              /*  15 */ \
  X(TAG_INIT_PARAMS, "init-params")                            /*  16 */ \
  X(TAG_STATUS, "status")                                      /*  17 */ \
  X(TAG_CHECK_PASSWORD, "check-password")                      /*  18 */ \
  X(TAG_INSTANCE, "instance")                                  /*  19 */ \
  X(TAG_SCHEMA_DEF, "schema-def")                              /*  20 */ \
  X(TAG_VALUE, "value")                                        /*  21 */ \
  X(TAG_COMPONENT, "component")                                /*  22 */ \
  X(TAG_ASSOCIATION, "association")                            /*  23 */ \
  X(TAG_PARENT, "parent")                                      /*  24 */ \
  X(TAG_SEARCH_CLASS, "search-class")                          /*  25 */ \
  X(TAG_SEARCH_ATTR, "search-attr")                            /*  26 */ \
  X(TAG_READ_ATTR, "read-attr")                                /*  27 */ \
  X(TAG_READ_PARENT, "read-parent")                            /*  28 */ \
  X(TAG_ADD_ATTR, "add-attr")                                  /*  29 */ \
  X(TAG_PASSWORD, "password")                                  /*  30 */ \
  X(TAG_MODIFY_ATTR, "modify-attr")                            /*  31 */ \
  X(TAG_REMOVE_VALUE, "remove-value")                          /*  32 */ \
  X(TAG_REMOVE_ALL_VALUES, "remove-all-values")                /*  33 */ \
  X(TAG_ADD_VALUE, "add-value")                                /*  34 */ \
  X(TAG_NEW_NAME, "new-name")                                  /*  35 */ \
  X(TAG_ATTR, "attr")                                          /*  36 */ \
  X(TAG_AUTHENTICATION_INFO, "authentication-info")            /*  37 */ \
  X(TAG_DRIVER_FILTER, "driver-filter")                        /*  38 */ \
  X(TAG_DRIVER_OPTIONS, "driver-options")                      /*  39 */ \
  X(TAG_SUBSCRIBER_OPTIONS, "subscriber-options")              /*  40 */ \
  X(TAG_PUBLISHER_OPTIONS, "publisher-options")                /*  41 */ \
  X(TAG_DRIVER_STATE, "driver-state")                          /*  42 */ \
  X(TAG_SUBSCRIBER_STATE, "subscriber-state")                  /*  43 */ \
  X(TAG_PUBLISHER_STATE, "publisher-state")                    /*  44 */ \
  X(TAG_SERVER, "server")                                      /*  45 */ \
  X(TAG_USER, "user")                                          /*  46 */ \
  X(TAG_ALLOW_CLASS, "allow-class")                            /*  47 */ \
  X(TAG_ALLOW_ATTR, "allow-attr")                              /*  48 */ \
  X(TAG_DRIVER_CONFIG, "driver-config")                        /*  49 */ \
  X(TAG_CONFIG_OBJECT, "config-object")                        /*  50 */ \
  X(TAG_CLASS_DEF, "class-def")                                /*  51 */ \
  X(TAG_ATTR_DEF, "attr-def")                                  /*  52 */ \
  X(ATTR_QELVERSION, "qelversion")                             /*  53 */ \
  X(ATTR_DTDVERSION, "dtdversion")                             /*  54 */ \
  X(ATTR_VERSION, "version")                                   /*  55 */ \
  X(ATTR_ASN1ID, "asn1id")                                     /*  56 */ \
  X(ATTR_TYPE, "type")                                         /*  57 */ \
  X(ATTR_ASSOCIATION_REF, "association-ref")                   /*  58 */ \
  X(ATTR_NAMING, "naming")                                     /*  59 */ \
  X(ATTR_TIMESTAMP, "timestamp")                               /*  60 */ \
  X(ATTR_NAME, "name")                                         /*  61 */ \
  X(ATTR_STATE, "state")                                       /*  62 */ \
  X(ATTR_SRC_DN, "src-dn")                                     /*  63 */ \
  X(ATTR_SRC_ENTRY_ID, "src-entry-id")                         /*  64 */ \
  X(ATTR_DEST_DN, "dest-dn")                                   /*  65 */ \
  X(ATTR_DEST_ENTRY_ID, "dest-entry-id")                       /*  66 */ \
  X(ATTR_CLASS_NAME, "class-name")                             /*  67 */ \
  X(ATTR_SCOPE, "scope")                                       /*  68 */ \
  X(ATTR_EVENT_ID, "event-id")                                 /*  69 */ \
  X(ATTR_ATTR_NAME, "attr-name")                               /*  70 */ \
  X(ATTR_TEMPLATE_DN, "template-dn")                           /*  71 */ \
  X(ATTR_OLD_SRC_DN, "src-old-src-dn")                         /*  72 */ \
  X(ATTR_REMOVE_OLD_NAME, "remove-old-name")                   /*  73 */ \
  X(ATTR_LEVEL, "level")                                       /*  74 */ \
  X(ATTR_DISPLAY_NAME, "display-name")                         /*  75 */ \
  X(ATTR_HIERARCHICAL, "hierarchical")                         /*  76 */ \
  X(ATTR_APPLICATION_NAME, "application-name")                 /*  77 */ \
  X(ATTR_CONTAINER, "container")                               /*  78 */ \
  X(ATTR_REQUIRED, "required")                                 /*  79 */ \
  X(ATTR_MULTI_VALUED, "multi-valued")                         /*  80 */ \
  X(ATTR_CASE_SENSITIVE, "case-sensitive")                     /*  81 */ \
  X(ATTR_READ_ONLY, "read-only")                               /*  82 */ \
  X(VAL_NOT_ASSOCIATED, "not-associated")                      /*  83 */ \
  X(VAL_ASSOCIATED, "associated")                              /*  84 */ \
  X(VAL_DISABLED, "disabled")                                  /*  85 */ \
  X(VAL_MIGRATE, "migrate")                                    /*  86 */ \
  X(VAL_PENDING, "pending")                                    /*  87 */ \
  X(VAL_MANUAL, "manual")                                      /*  88 */ \
  X(VAL_ENTRY, "entry")                                        /*  89 */ \
  X(VAL_SUBORDINATES, "subordinates")                          /*  90 */ \
  X(VAL_SUBTREE, "subtree")                                    /*  91 */ \
  X(VAL_FATAL, "fatal")                                        /*  92 */ \
  X(VAL_ERROR, "error")                                        /*  93 */ \
  X(VAL_WARNING, "warning")                                    /*  94 */ \
  X(VAL_SUCCESS, "success")                                    /*  95 */ \
  X(VAL_RETRY, "retry")                                        /*  96 */ \
  X(VAL_STRING, "string")                                      /*  97 */ \
  X(VAL_TELENUMBER, "teleNumber")                              /*  98 */ \
  X(VAL_INT, "int")                                            /*  99 */ \
  X(VAL_STATE, "state")                                        /* 100 */ \
  X(VAL_COUNTER, "counter")                                    /* 101 */ \
  X(VAL_DN, "dn")                                              /* 102 */ \
  X(VAL_INTERVAL, "interval")                                  /* 103 */ \
  X(VAL_OCTET, "octet")                                        /* 104 */ \
  X(VAL_TIME, "time")                                          /* 105 */ \
  X(VAL_STRUCTURED, "structured")                              /* 106 */ \
  X(VAL_DEFAULT, "default")                                    /* 107 */ \
  X(VAL_XML, "xml")                                            /* 108 */ \
  X(VAL_TRUE, "true")                                          /* 109 */ \
  X(VAL_FALSE, "false")                                        /* 110 */ \
  X(VAL_DOT, "dot")                                            /* 111 */ \
  X(VAL_QUALIFIED_DOT, "qualified-dot")                        /* 112 */ \
  X(VAL_SLASH, "slash")                                        /* 113 */ \
  X(VAL_QUALIFIED_SLASH, "qualified-slash")                    /* 114 */ \
  X(VAL_LDAP, "ldap")                                          /* 115 */ \
  X(VAL_SUBSCRIBER, "subscriber")                              /* 116 */ \
  X(VAL_PUBLISHER, "publisher")                                /* 117 */ \
  X(VAL_CURRENT_QEL_VERSION, "8.5")                            /* 118 */ \
  X(VAL_CURRENT_DTD_VERSION, "1.0")                            /* 119 */ \
  X(VAL_DRIVER_IDENT_CLASS, "__driver_identification_class__") /* 120 */ \
  X(VAL_DRIVER_ID, "driver-id")                                /* 121 */ \
  X(VAL_DRIVER_VERSION, "driver-version")                      /* 122 */ \
  X(VAL_MIN_ACTIVATION_VERSION, "min-activation-version")      /* 123 */ \
  X(TAG_MODULE, "module")                                      /* 124 */ \
  X(TAG_CODE, "code")                                          /* 125 */ \
  X(TAG_DESCRIPTION, "description")                            /* 126 */ \
  X(TAG_OBJECT_DN, "object-dn")                                /* 127 */ \
  X(TAG_APPLICATION, "application")                            /* 128 */

// The vocabulary record: one pointer to 16-bit text per name, in the order of
// VANTIX_QELDTD_STRINGS.
struct QelDtd {
#define VANTIX_QELDTD_MEMBER(member, text) const unicode* member;
  VANTIX_QELDTD_STRINGS(VANTIX_QELDTD_MEMBER)
#undef VANTIX_QELDTD_MEMBER
};

// Number of names in the record.
#define VANTIX_QELDTD_COUNT 129

// Status levels, the indexes of STATUS_VALUES.
#define QEL_STATUS_FATAL 0
#define QEL_STATUS_ERROR 1
#define QEL_STATUS_WARNING 2
#define QEL_STATUS_SUCCESS 3
#define QEL_STATUS_RETRY 4

extern "C" {

// The level words: "fatal", "error", "warning", "success", "retry".
extern const unicode* const STATUS_VALUES[5];

// The vocabulary record (static, constant, never released).
const QelDtd* QelDtd_getStrings();

// A new document whose "qel" root carries "qelversion" "8.5" and
// "dtdversion" "1.0" and holds one empty "input" element; returns that
// element (its getOwnerDocument() is the caller's document). Null when the
// document cannot be built; nothing is left behind then.
DOM::Element* QelDtd_newInputDocument();

// The same with an "output" element.
DOM::Element* QelDtd_newOutputDocument();

// Appends to statusParent a "status" element with "level" =
// STATUS_VALUES[statusLevel], then "event-id" = eventId when eventId is not
// null, then a text node of message when message is not null. Returns the new
// element (it belongs to the document), or null, with nothing changed, for a
// null parent, a parent that is a document or belongs to none, a level
// outside 0 to 4, or a failed step (the document's last error then tells
// which). The document's exception switch is off for the call and restored
// before it returns.
DOM::Element* QelDtd_addStatus(DOM::Element* statusParent, int statusLevel,
                               const unicode* message, const unicode* eventId);

}  // extern "C"

#pragma GCC visibility pop

#endif

// A list of deep-copied attribute values in ascending order of their time
// stamps; a value whose stamp equals others' goes after them, so equal
// stamps keep their reading order. Used by one thread.
#ifndef KTDIM_COMMAND_SORTED_VALUE_LIST_H
#define KTDIM_COMMAND_SORTED_VALUE_LIST_H

#include "dirapi/value.h"

struct ValueNode {
  DDCVALUE value;  // name and data point to the node's own copies
  ValueNode* next;
  ValueNode* prev;
};

class SortedValueList {
 public:
  SortedValueList() = default;
  ~SortedValueList();
  SortedValueList(const SortedValueList&) = delete;
  SortedValueList& operator=(const SortedValueList&) = delete;

  // Copies `value` (its name and `size` bytes of data) into its place.
  // False when out of memory (nothing added).
  bool add(const DDCVALUE& value);
  // The first node (oldest stamp), or null.
  ValueNode* first() const { return head; }

 private:
  ValueNode* head = nullptr;
};

// -1, 0 or 1 as `a` is older than, as old as or newer than `b` (seconds,
// then replica, then event).
int CompareTimeStamps(const DDSTIMESTAMP& a, const DDSTIMESTAMP& b);

#endif

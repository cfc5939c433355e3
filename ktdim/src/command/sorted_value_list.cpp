/*
 * Keeps values in a doubly linked list, in ascending stamp order, by insertion. The add method
 * copies the name and data into a new node before it links anything, so a failed allocation leaves
 * the list as it was. CompareTimeStamps picks the place, and the destructor frees the nodes from
 * the head on.
 */
#include "command/sorted_value_list.h"

#include <cstring>
#include <new>

#include "platform/plat_ucsfunc.h"

namespace {

void freeNode(ValueNode* node) {
  // The cast restores the element type that add allocated with; deleting through a void pointer
  // would be undefined.
  delete[] static_cast<const unsigned char*>(node->value.data);
  delete[] node->value.attrName;
  delete node;
}

}  // namespace

int CompareTimeStamps(const DDSTIMESTAMP& a, const DDSTIMESTAMP& b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds ? -1 : 1;
  if (a.replicaNumber != b.replicaNumber) return a.replicaNumber < b.replicaNumber ? -1 : 1;
  if (a.event != b.event) return a.event < b.event ? -1 : 1;
  return 0;
}

SortedValueList::~SortedValueList() {
  while (head != nullptr) {
    ValueNode* next = head->next;
    freeNode(head);
    head = next;
  }
}

bool SortedValueList::add(const DDCVALUE& value) {
  ValueNode* node = new (std::nothrow) ValueNode{value, nullptr, nullptr};
  if (node == nullptr) return false;
  // The node starts as a copy of the caller's struct, so both pointers are cleared before a step
  // can fail; otherwise freeNode would delete the caller's buffers.
  node->value.attrName = nullptr;
  node->value.data = nullptr;
  if (value.attrName != nullptr) {
    const size_t units = DSunilen(value.attrName) + 1;
    unicode* name = new (std::nothrow) unicode[units];
    if (name == nullptr) {
      freeNode(node);
      return false;
    }
    std::memcpy(name, value.attrName, units * sizeof(unicode));
    node->value.attrName = name;
  }
  if (value.data != nullptr) {
    // Size 0 with a non-null pointer still gets one byte, so the copy's data is non-null too.
    unsigned char* data = new (std::nothrow) unsigned char[value.size > 0 ? value.size : 1];
    if (data == nullptr) {
      freeNode(node);
      return false;
    }
    if (value.size > 0) std::memcpy(data, value.data, value.size);
    node->value.data = data;
  } else {
    node->value.size = 0;
  }

  // After every node whose stamp is not newer.
  ValueNode* before = nullptr;
  // Adding stamp 5 to 3, 5, 8 stops at 8 with the old 5 in before; the new node goes between them.
  for (ValueNode* n = head; n != nullptr && CompareTimeStamps(n->value.stamp, value.stamp) <= 0;
       n = n->next)
    before = n;
  node->prev = before;
  node->next = before != nullptr ? before->next : head;
  if (node->next != nullptr) node->next->prev = node;
  if (before != nullptr)
    before->next = node;
  else
    head = node;
  return true;
}

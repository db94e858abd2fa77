#include "helper/hsms/secsdata/plain_value.hpp"

namespace vorn::secsdata {

namespace {

// Moves the elements of a nested container held by `v` to `pending`; true when there were any.
bool TakeChildren(PlainValue::Storage& v, PlainList& pending) {
  if (auto* list = std::get_if<PlainList>(&v)) {
    if (list->empty()) return false;
    for (PlainValue& child : *list) pending.push_back(std::move(child));
    list->clear();
    return true;
  }
  if (auto* list = std::get_if<PlainLinkedList>(&v)) {
    if (list->empty()) return false;
    for (PlainValue& child : *list) pending.push_back(std::move(child));
    list->clear();
    return true;
  }
  if (auto* ref = std::get_if<PlainLinkedListRef>(&v)) {
    // Only a list that nobody else holds may be taken apart.
    if (!*ref || ref->use_count() != 1 || (*ref)->empty()) return false;
    for (PlainValue& child : **ref) pending.push_back(std::move(child));
    (*ref)->clear();
    return true;
  }
  return false;
}

constexpr std::size_t kList = static_cast<std::size_t>(PlainValue::Kind::List);
constexpr std::size_t kLinkedListRef = static_cast<std::size_t>(PlainValue::Kind::LinkedListRef);
static_assert(std::is_same_v<std::variant_alternative_t<kList, PlainValue::Storage>, PlainList>);
static_assert(std::variant_size_v<PlainValue::Storage> == static_cast<std::size_t>(PlainValue::Kind::Unsupported) + 1);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(PlainValue::Kind::Uint), PlainValue::Storage>, DefaultUint>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(PlainValue::Kind::F8Array), PlainValue::Storage>, std::vector<double>>);
static_assert(std::is_same_v<std::variant_alternative_t<kLinkedListRef, PlainValue::Storage>, PlainLinkedListRef>);

// List, LinkedList and LinkedListRef are adjacent alternatives.
bool IsContainer(const PlainValue::Storage& v) { return v.index() - kList <= kLinkedListRef - kList; }

}  // namespace

void PlainValue::ReleaseNested() noexcept {
  if (!IsContainer(v_)) return;
  // Only nesting costs stack depth: a flat container is left to its own destructor.
  bool nested = false;
  if (const auto* list = std::get_if<PlainList>(&v_)) {
    for (const PlainValue& c : *list) nested = nested || IsContainer(c.v_);
  } else if (const auto* linked = std::get_if<PlainLinkedList>(&v_)) {
    for (const PlainValue& c : *linked) nested = nested || IsContainer(c.v_);
  } else {
    nested = true;
  }
  if (!nested) return;
  PlainList pending;
  if (!TakeChildren(v_, pending)) return;
  while (!pending.empty()) {
    PlainValue item = std::move(pending.back());
    pending.pop_back();
    TakeChildren(item.v_, pending);
    // `item` is flat now; its destructor does not descend.
  }
}

}  // namespace vorn::secsdata

/*
 * Turns an item tree into a plain value and hands that to the message encoder, either for the bare
 * SECS-II bytes or for a whole message. Both encoding functions go through ConvertToInterface, so
 * a change to how an item maps there reaches the output of both.
 */
#include "helper/hsms/secsdata/convert.hpp"

#include <string>
#include <utility>

#include "helper/hsms/message/data_message.hpp"
#include "helper/hsms/message/encoder.hpp"

namespace vorn::secsdata {

namespace {

// The plain value of every item but a list.
PlainValue ScalarValue(const SecsItem& item) {
  if (!item) return PlainValue(std::string());
  // GetType decides which class the item is cast to; the casts are unchecked, so each case must
  // name the class that reports that type.
  switch (item->GetType()) {
    case SecsDataType::L: return PlainValue(PlainList());
    case SecsDataType::A: return PlainValue(static_cast<const AsciiData&>(*item).Value);
    case SecsDataType::J: return PlainValue(static_cast<const JData&>(*item).Value);
    case SecsDataType::B: return PlainValue(static_cast<const BinaryData&>(*item).Value);
    case SecsDataType::BOOLEAN: return PlainValue(static_cast<const BooleanData&>(*item).Value);
    case SecsDataType::U1: return PlainValue(static_cast<const U1Data&>(*item).Value);
    case SecsDataType::U2: return PlainValue(static_cast<const U2Data&>(*item).Value);
    case SecsDataType::U4: return PlainValue(static_cast<const U4Data&>(*item).Value);
    case SecsDataType::U8: return PlainValue(static_cast<const U8Data&>(*item).Value);
    case SecsDataType::I1: return PlainValue(static_cast<const I1Data&>(*item).Value);
    case SecsDataType::I2: return PlainValue(static_cast<const I2Data&>(*item).Value);
    case SecsDataType::I4: return PlainValue(static_cast<const I4Data&>(*item).Value);
    case SecsDataType::I8: return PlainValue(static_cast<const I8Data&>(*item).Value);
    case SecsDataType::F4: return PlainValue(static_cast<const F4Data&>(*item).Value);
    case SecsDataType::F8: return PlainValue(static_cast<const F8Data&>(*item).Value);
  }
  return PlainValue(std::string());
}

}  // namespace

PlainValue ConvertToInterface(const SecsItem& item) {
  const ListData* root = As<ListData>(item);
  if (root == nullptr) return ScalarValue(item);
  // Open lists with their values so far; the tree is walked without recursion.
  struct Open {
    const SecsItems* children;
    std::size_t next;
    PlainList values;
  };
  std::vector<Open> open;
  open.push_back({&root->Value, 0, {}});
  open.back().values.reserve(root->Value.size());
  for (;;) {
    // Fetched anew on each pass, because the push_back below can move the stack's elements and
    // leave an older reference dangling.
    Open& top = open.back();
    if (top.next < top.children->size()) {
      // next moves on before the child is handled, so the parent resumes at the following child
      // once a nested list closes.
      const SecsItem& child = (*top.children)[top.next++];
      if (const ListData* list = As<ListData>(child)) {
        PlainList values;
        values.reserve(list->Value.size());
        open.push_back({&list->Value, 0, std::move(values)});
      } else {
        top.values.push_back(ScalarValue(child));
      }
      continue;
    }
    // The values are moved out before pop_back destroys their list. For a list of U1 1 and a list
    // holding U1 2, the inner values {2} are finished first and appended to {1}, then the outer
    // {1, {2}} is returned because the stack is empty.
    PlainValue done(std::move(top.values));
    open.pop_back();
    if (open.empty()) return done;
    open.back().values.push_back(std::move(done));
  }
}

base::Result<Bytes> ConvertToSECS2(const SecsItem& item) { return message::SerializeToSECS2(ConvertToInterface(item)); }

base::Result<std::vector<std::uint8_t>> CreateMessageFromISecsData(std::uint16_t sessionID, int stream, int function,
                                                                   const SecsItem& item,
                                                                   std::span<const std::uint8_t> systemBytes) {
  return message::NewMessageWithSystemBytes(sessionID, stream, function, ConvertToInterface(item), systemBytes);
}

}  // namespace vorn::secsdata

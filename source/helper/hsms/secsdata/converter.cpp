/*
 * Gives each SecsDataConverter operation its body: a call to the free function of the same name in
 * secsdata, with arguments, result and error passed on unchanged. Changes in behaviour therefore
 * belong in those functions, where direct callers get them too.
 */
#include "helper/hsms/secsdata/converter.hpp"

#include "helper/hsms/secsdata/binary_check.hpp"
#include "helper/hsms/secsdata/convert.hpp"
#include "helper/hsms/secsdata/decoder.hpp"
#include "helper/hsms/secsdata/from_string.hpp"
#include "helper/hsms/secsdata/item_json.hpp"
#include "helper/hsms/secsdata/sml.hpp"

namespace vorn::secsdata {

base::Result<SecsItem> SecsDataConverter::ParseFromSECS2(std::span<const std::uint8_t> body) const {
  // The secsdata:: qualifier is needed here and in the methods below: inside the class the bare
  // name finds the member itself, which would call itself without end.
  return secsdata::ParseFromSECS2(body);
}

std::string SecsDataConverter::ConvertToSMLString(const SecsItem& item) const {
  return secsdata::ConvertToSMLString(item);
}

std::string SecsDataConverter::ConvertToSMLStringCompact(const SecsItem& item) const {
  return secsdata::ConvertToSMLStringCompact(item);
}

base::Result<std::string> SecsDataConverter::ConvertJSONToSMLString(std::string_view json) const {
  return secsdata::ConvertJSONToSMLString(json);
}

base::Result<std::string> SecsDataConverter::ConvertJSONToSMLStringCompact(std::string_view json) const {
  return secsdata::ConvertJSONToSMLStringCompact(json);
}

base::Result<std::string> SecsDataConverter::ConvertToJSONString(const SecsItem& item) const {
  return secsdata::ConvertToJSONString(item);
}

base::Result<SecsItem> SecsDataConverter::ConvertFromJSONString(std::string_view json) const {
  return secsdata::ConvertFromJSONString(json);
}

SecsItem SecsDataConverter::ConvertFromString(std::string_view input) const {
  return secsdata::ConvertFromString(input);
}

PlainValue SecsDataConverter::ConvertToInterface(const SecsItem& item) const {
  return secsdata::ConvertToInterface(item);
}

base::Result<Bytes> SecsDataConverter::ConvertToSECS2(const SecsItem& item) const {
  return secsdata::ConvertToSECS2(item);
}

base::Result<std::vector<std::uint8_t>> SecsDataConverter::CreateMessageFromISecsData(
    std::uint16_t sessionID, int stream, int function, const SecsItem& item,
    std::span<const std::uint8_t> systemBytes) const {
  // The item goes on to be converted and framed without a call to ValidateSECS2Data here; a caller
  // that wants the check makes it first.
  return secsdata::CreateMessageFromISecsData(sessionID, stream, function, item, systemBytes);
}

base::Status SecsDataConverter::ValidateSECS2Data(const SecsItem& item) const {
  return secsdata::ValidateSECS2Data(item);
}

// The result is a new buffer; the bytes behind data stay as they are.
Bytes SecsDataConverter::SanitizeBinaryData(std::span<const std::uint8_t> data) const {
  return secsdata::SanitizeBinaryData(data);
}

}  // namespace vorn::secsdata

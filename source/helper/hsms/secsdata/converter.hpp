/*
 * Offers the parsing, printing, JSON conversion, encoding and checking of items as const methods
 * on two classes with the same set of operations. A call on Converter passes through its shared
 * pointer to SecsDataConverter, whose methods call the free functions of secsdata. A new or
 * changed operation therefore has to be kept in step in both classes, down to its signature.
 */
#pragma once
// The converter's operations in one place: SecsDataConverter holds no state (every operation is a
// pure function of its arguments, callable from any thread), and Converter, which every HSMS
// connection keeps, forwards each operation to the SecsDataConverter it refers to.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "helper/hsms/secsdata/item.hpp"
#include "helper/hsms/secsdata/plain_value.hpp"

namespace vorn::secsdata {

// Its methods are not virtual, so a class derived from it cannot change what a Converter does: the
// calls there are bound to this class.
class SecsDataConverter {
 public:
  // Reads one item from the start of the body and stops when it is complete, without looking at
  // bytes after it; an empty body gives an empty A item, not an error.
  base::Result<SecsItem> ParseFromSECS2(std::span<const std::uint8_t> body) const;
  std::string ConvertToSMLString(const SecsItem& item) const;
  std::string ConvertToSMLStringCompact(const SecsItem& item) const;
  base::Result<std::string> ConvertJSONToSMLString(std::string_view json) const;
  base::Result<std::string> ConvertJSONToSMLStringCompact(std::string_view json) const;
  base::Result<std::string> ConvertToJSONString(const SecsItem& item) const;
  base::Result<SecsItem> ConvertFromJSONString(std::string_view json) const;
  // Returns a bare item, so unlike its JSON counterpart it has no error to hand back.
  SecsItem ConvertFromString(std::string_view input) const;
  PlainValue ConvertToInterface(const SecsItem& item) const;
  base::Result<Bytes> ConvertToSECS2(const SecsItem& item) const;
  base::Result<std::vector<std::uint8_t>> CreateMessageFromISecsData(std::uint16_t sessionID, int stream,
                                                                     int function, const SecsItem& item,
                                                                     std::span<const std::uint8_t> systemBytes) const;
  base::Status ValidateSECS2Data(const SecsItem& item) const;
  Bytes SanitizeBinaryData(std::span<const std::uint8_t> data) const;
};

// Copies share one SecsDataConverter, which makes no difference to results as it has no state. A
// moved-from Converter is left with a null pointer and must be assigned again before its next
// call.
class Converter {
 public:
  // A converter of its own.
  Converter() : converter_(std::make_shared<const SecsDataConverter>()) {}
  // Refers to `converter`; a null one is replaced by a converter of its own.
  explicit Converter(std::shared_ptr<const SecsDataConverter> converter)
      : converter_(converter ? std::move(converter) : std::make_shared<const SecsDataConverter>()) {}

  base::Result<SecsItem> ParseFromSECS2(std::span<const std::uint8_t> body) const {
    return converter_->ParseFromSECS2(body);
  }
  std::string ConvertToSMLString(const SecsItem& item) const { return converter_->ConvertToSMLString(item); }
  std::string ConvertToSMLStringCompact(const SecsItem& item) const {
    return converter_->ConvertToSMLStringCompact(item);
  }
  base::Result<std::string> ConvertJSONToSMLString(std::string_view json) const {
    return converter_->ConvertJSONToSMLString(json);
  }
  base::Result<std::string> ConvertJSONToSMLStringCompact(std::string_view json) const {
    return converter_->ConvertJSONToSMLStringCompact(json);
  }
  base::Result<std::string> ConvertToJSONString(const SecsItem& item) const {
    return converter_->ConvertToJSONString(item);
  }
  base::Result<SecsItem> ConvertFromJSONString(std::string_view json) const {
    return converter_->ConvertFromJSONString(json);
  }
  SecsItem ConvertFromString(std::string_view input) const { return converter_->ConvertFromString(input); }
  PlainValue ConvertToInterface(const SecsItem& item) const { return converter_->ConvertToInterface(item); }
  base::Result<Bytes> ConvertToSECS2(const SecsItem& item) const { return converter_->ConvertToSECS2(item); }
  base::Result<std::vector<std::uint8_t>> CreateMessageFromISecsData(std::uint16_t sessionID, int stream,
                                                                     int function, const SecsItem& item,
                                                                     std::span<const std::uint8_t> systemBytes) const {
    return converter_->CreateMessageFromISecsData(sessionID, stream, function, item, systemBytes);
  }
  base::Status ValidateSECS2Data(const SecsItem& item) const { return converter_->ValidateSECS2Data(item); }
  Bytes SanitizeBinaryData(std::span<const std::uint8_t> data) const { return converter_->SanitizeBinaryData(data); }

 private:
  // Not null after either constructor, which is why the methods above use it without a check. The
  // pointee is const, so an operation added here can call const methods only.
  std::shared_ptr<const SecsDataConverter> converter_;
};

}  // namespace vorn::secsdata

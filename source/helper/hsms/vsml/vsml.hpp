#pragma once
// Scenario texts of SECS-II messages, and the scenario map.
//
//   auto [items, errors] = vsml::Parsing(text);   // errors empty on success, items empty on error
//   for (const vsml::ScenarioItem& item : items) {
//     // item.Stream, item.Function, item.WaitBit, item.Direction (kToPassive / kToActive / ""),
//     // item.Object (the body item tree, null when none)
//     auto msg = item.CreateHSMSMessageWithSession(sessionID, logger);  // Result<message::HsmsMessage>
//   }
//   vsml::SaveScenario(name, items);   // "scenario already exists" for a taken name
//   vsml::GetScenario(name);           // std::optional of the items
//
// Text form, one message per header:
//   -> S1F13 W        header: optional arrow before or after it ("->" TO_PASSIVE, "<-" TO_ACTIVE,
//   {L[2]             "{->" none; no arrow TO_ACTIVE), optional W; body: "{" type name [count]
//   {A                then the value on the following lines, "}" on a line of its own
//   MDLN01
//   }
//   }
// Lower layers: Lexer / Token (lexer.hpp, token.hpp), Parser (parser_new.hpp), the one-line item form
// parseDataItem / createSecsData and HexToByte (parser.hpp).

#include "helper/hsms/vsml/lexer.hpp"
#include "helper/hsms/vsml/parser.hpp"
#include "helper/hsms/vsml/parser_new.hpp"
#include "helper/hsms/vsml/registry.hpp"
#include "helper/hsms/vsml/scenario_item.hpp"
#include "helper/hsms/vsml/token.hpp"

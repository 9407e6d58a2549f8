// The short-term highlights reply and the members it must give, shared by the
// limit-up methods' unit and end-to-end tests.
#pragma once

#include <string>

namespace quote::testing {

inline const std::string kHighlights = R"({"status_code":0,"msg":"ok","data":{
  "high_lights":[{"value":" 龙头 "},{"value":"second"}],
  "main_business":{"main_business":"银行业务"},
  "most_profitable_business":{"data":[{"most_profitable_business":"贷款"}]},
  "concepts":[{"concept_code":"0003001","concept":"金融"},{"concept_code":"0003002","concept":"金融"},
              {"concept_code":"0004001","concept":"其他"},{"concept_code":"0003003","concept":""},
              {"concept_code":3,"concept":"数字"},"x",{"concept_code":"00030","concept":"上海"}],
  "ultimate_controller":{"controller":"某某"},
  "region":{"data":[{"province":"上海","city":""}]},
  "hot_rank":{"valueList":["a","b",12.50]}}})";

// The result's members after its security, up to the closing brace.
inline const std::string kHighlightsJson =
    R"("status_code":"0","status_message":"ok","company_highlights":"龙头","main_business":"银行业务",)"
    R"("most_profitable_business":"贷款","concepts":[{"name":"金融"},{"name":"上海"}],"controller":"某某",)"
    R"("region":"上海","hot_rank":"12.5"})";

}  // namespace quote::testing

// The INI reader with both option sets: any text loads or fails with a
// message, never a crash; a loaded file's keys are all findable by name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/support/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool inlineComments : {true, false}) {
    auto file = quote::ini::File::Load(text, quote::ini::Options{.inline_comments = inlineComments});
    if (!file) continue;
    if (file->Sections().empty() || file->Sections().front()->Name() != quote::ini::kDefaultSection) __builtin_trap();
    for (const auto& section : file->Sections()) {
      if (file->FindSection(section->Name()) != section.get()) __builtin_trap();
      for (const auto& key : section->Keys()) {
        if (section->Find(key.name) != &key) __builtin_trap();
      }
    }
  }
  return 0;
}

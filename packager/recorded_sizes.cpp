#include "packager/recorded_sizes.h"

#include <limits>

#include "packager/text.h"

const char* recordedSizesStateName(RecordedSizes::State state) {
  switch (state) {
    case RecordedSizes::State::none:
      return "none";
    case RecordedSizes::State::ok:
      return "ok";
    case RecordedSizes::State::ignored:
      return "ignored";
    case RecordedSizes::State::overflowing:
      return "overflowing";
    case RecordedSizes::State::mismatched:
      break;
  }
  return "mismatched";
}

RecordedSizes judgeRecordedSizes(const ResourceFinder& package,
                                 const std::map<std::uint32_t, std::wstring>& files,
                                 const std::map<std::uint32_t, std::uint64_t>& inflated) {
  RecordedSizes judged;
  const std::optional<ResourceBytes> bytes = package.find(sizesResourceType, sizesResourceName);
  if (!bytes) return judged;
  judged.sizes = parseFileSizes(std::string_view(bytes->data, bytes->size), files);
  if (!judged.sizes) {
    judged.state = RecordedSizes::State::ignored;
    judged.faults.push_back(
        {"sizes: SFXSIZES is not one " + std::to_string(fileSizeRecordBytes) +
             "-byte record per file in the table's order (" + std::to_string(bytes->size) +
             " bytes for " + std::to_string(files.size()) +
             (files.size() == 1 ? " file" : " files") + "), so the stub ignores it",
         {},
         "sizes-ignored"});
    return judged;
  }
  judged.state = RecordedSizes::State::ok;
  std::uint64_t sum = 0;
  bool overflows = false;
  for (const auto& [id, size] : *judged.sizes) {
    overflows = overflows || size > std::numeric_limits<std::uint64_t>::max() - sum;
    sum += size;
  }
  if (overflows) {
    judged.state = RecordedSizes::State::overflowing;
    judged.faults.push_back({"sizes: SFXSIZES adds up to more than " +
                                 std::to_string(std::numeric_limits<std::uint64_t>::max()) +
                                 " bytes, so the stub finds no volume with room for the payload "
                                 "and refuses to run",
                             {},
                             "sizes-overflow"});
  }
  for (const auto& [id, size] : *judged.sizes) {
    const auto actual = inflated.find(id);
    if (actual == inflated.end() || actual->second == size) continue;
    if (judged.state == RecordedSizes::State::ok) judged.state = RecordedSizes::State::mismatched;
    judged.faults.push_back(
        {"file " + std::to_string(id) + " '" + utf8FromUtf16(files.at(id)) +
             "': SFXSIZES records " + std::to_string(size) + " bytes, its stream inflates to " +
             std::to_string(actual->second) +
             " (the stub judges free space and progress by the recorded size" +
             (size > actual->second ? ", and may refuse to run for want of space)" : ")"),
         {id},
         "size-mismatch"});
  }
  return judged;
}

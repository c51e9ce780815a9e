// The Windows half of bench/stub_bench, run under Wine:
//   stub_bench_tool generate MiB FILE        writes the benchmark's payload data to FILE
//   stub_bench_tool inflate PACKAGE ID FILE  inflates the package's SFXFILE resource ID with zlib
//                                            alone into FILE, then reports in a box
// The inflate reads the stream where the loader maps it and ends with a box, as the stub does,
// so that the harness times both the same way: from the start to the report.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_payload.h"

namespace {

void generate(std::size_t mebibytes, const wchar_t* destination) {
  std::FILE* file = _wfopen(destination, L"wb");
  if (file == nullptr) throw std::runtime_error("cannot create the payload file");
  PayloadGenerator generator;
  std::vector<unsigned char> chunk(1 << 20);
  for (std::size_t i = 0; i < mebibytes; ++i) {
    generator.fill(chunk);
    if (std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size()) {
      std::fclose(file);
      throw std::runtime_error("cannot write the payload file");
    }
  }
  if (std::fclose(file) != 0) throw std::runtime_error("cannot write the payload file");
}

void inflate(const wchar_t* package, WORD resourceId, const wchar_t* destination) {
  HMODULE module = LoadLibraryExW(package, nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) throw std::runtime_error("cannot map the package");
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(resourceId), L"SFXFILE");
  HGLOBAL loaded = resource != nullptr ? LoadResource(module, resource) : nullptr;
  const void* stream = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (stream == nullptr) {
    FreeLibrary(module);
    throw std::runtime_error("the package has no such SFXFILE resource");
  }
  plainInflate(stream, SizeofResource(module, resource), destination);
  FreeLibrary(module);
  const std::wstring text = L"Inflated into '" + std::wstring(destination) + L"'.";
  MessageBoxW(nullptr, text.c_str(), L"Plain inflate", MB_OK | MB_ICONINFORMATION);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"generate" && argc == 4) {
      generate(std::wcstoul(argv[2], nullptr, 10), argv[3]);
    } else if (command == L"inflate" && argc == 5) {
      inflate(argv[2], static_cast<WORD>(std::wcstoul(argv[3], nullptr, 10)), argv[4]);
    } else {
      std::fputs("usage: stub_bench_tool generate MiB FILE | inflate PACKAGE ID FILE\n", stderr);
      return 2;
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "stub_bench_tool: %s\n", error.what());
    return 1;
  }
}

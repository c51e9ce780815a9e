// The Windows half of bench/stub_bench, run under Wine:
//   stub_bench_tool                            does nothing: the inner setup of normal-mode runs
//   stub_bench_tool generate MiB FILE          writes the benchmark's payload data to FILE
//   stub_bench_tool limit PACKAGE NAMES DIR    "the limit": every file of the package written
//                                              below DIR with nothing but the job itself, then
//                                              a report in a box
//   stub_bench_tool limit-and-remove PACKAGE NAMES DIR
//                                              the limit of normal mode: the same writing, then
//                                              every file and directory removed again, no box
//   stub_bench_tool remove-tree WAY PACKAGE NAMES DIR
//                                              the cleanup alone: the limit's writing, untimed,
//                                              then DIR removed by WAY and the removal's time
//                                              printed ("removal: N us"); WAY is "stub" (the
//                                              stub's own removeTree through Win32TreeRemover)
//                                              or "loop" (FindFirstFileExW, DeleteFileW and
//                                              RemoveDirectoryW, nothing checked)
//   stub_bench_tool keep-desktop               keeps a hidden window and its message loop
//                                              alive until the process is ended; prints
//                                              "desktop kept" once its window exists
// NAMES holds one "ID<tab>name" line per file (UTF-8, the name with `\`). The limit finds each
// stream with FindResourceW where the loader maps it, inflates it with plain zlib, and writes it
// with WriteFile in 64 KiB steps, making each directory once; it ends with a box, as the stub
// does, so that the harness times both the same way: from the start to the report.
#include <windows.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_payload.h"
#include "driver/cleanup.h"
#include "driver/cleanup_win32.h"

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

struct PackageFile {
  WORD resourceId;
  std::wstring name;
};

std::vector<PackageFile> readNames(const wchar_t* path) {
  std::FILE* file = _wfopen(path, L"rb");
  if (file == nullptr) throw std::runtime_error("cannot open the names");
  std::vector<PackageFile> files;
  char line[4096];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    char* tab = std::strchr(line, '\t');
    if (tab == nullptr) continue;
    *tab = '\0';
    std::string name(tab + 1);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    std::wstring wideName(name.size(), L'\0');
    wideName.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wideName.data(),
                            static_cast<int>(wideName.size()))));
    files.push_back({static_cast<WORD>(std::strtoul(line, nullptr, 10)), wideName});
  }
  std::fclose(file);
  return files;
}

void writeStream(const void* stream, DWORD size, const std::wstring& destination) {
  HANDLE file = CreateFileW(destination.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create a file");
  z_stream z{};
  inflateInit(&z);
  z.next_in = static_cast<Bytef*>(const_cast<void*>(stream));
  z.avail_in = size;
  static unsigned char out[64 * 1024];
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    z.next_out = out;
    z.avail_out = sizeof out;
    result = inflate(&z, Z_NO_FLUSH);
    const DWORD produced = static_cast<DWORD>(sizeof out - z.avail_out);
    DWORD written = 0;
    if ((result != Z_OK && result != Z_STREAM_END) ||
        !WriteFile(file, out, produced, &written, nullptr) || written != produced) {
      inflateEnd(&z);
      CloseHandle(file);
      throw std::runtime_error("inflate or write failed");
    }
  }
  inflateEnd(&z);
  CloseHandle(file);
}

// Removes what limit wrote: each file, then each directory, deepest first, then the root.
void removeWritten(const std::wstring& root, const std::vector<PackageFile>& files,
                   const std::set<std::wstring>& made) {
  for (const PackageFile& entry : files) {
    if (!DeleteFileW((root + L"\\" + entry.name).c_str())) {
      throw std::runtime_error("cannot remove a file");
    }
  }
  for (auto directory = made.rbegin(); directory != made.rend(); ++directory) {
    if (!RemoveDirectoryW(directory->c_str())) throw std::runtime_error("cannot remove a directory");
  }
  if (!RemoveDirectoryW(root.c_str())) throw std::runtime_error("cannot remove the directory");
}

// Writes every file of the package below root, making each directory once; returns the
// directories made, below root.
std::set<std::wstring> writeAll(const wchar_t* package, const std::wstring& root,
                                const std::vector<PackageFile>& files) {
  HMODULE module = LoadLibraryExW(package, nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) throw std::runtime_error("cannot map the package");
  CreateDirectoryW(root.c_str(), nullptr);
  std::set<std::wstring> made;
  for (const PackageFile& entry : files) {
    for (std::size_t at = entry.name.find(L'\\'); at != std::wstring::npos;
         at = entry.name.find(L'\\', at + 1)) {
      const std::wstring parent = root + L"\\" + entry.name.substr(0, at);
      if (made.insert(parent).second) CreateDirectoryW(parent.c_str(), nullptr);
    }
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(entry.resourceId), L"SFXFILE");
    HGLOBAL loaded = resource != nullptr ? LoadResource(module, resource) : nullptr;
    const void* stream = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (stream == nullptr) {
      FreeLibrary(module);
      throw std::runtime_error("the package lacks a listed SFXFILE resource");
    }
    writeStream(stream, SizeofResource(module, resource), root + L"\\" + entry.name);
  }
  FreeLibrary(module);
  return made;
}

void limit(const wchar_t* package, const wchar_t* names, const wchar_t* directory, bool remove) {
  const std::wstring root(directory);
  const std::vector<PackageFile> files = readNames(names);
  const std::set<std::wstring> made = writeAll(package, root, files);
  if (remove) {
    removeWritten(root, files, made);
    return;
  }
  const std::wstring text = L"Inflated into '" + root + L"'.";
  MessageBoxW(nullptr, text.c_str(), L"The limit", MB_OK | MB_ICONINFORMATION);
}

// The plain removal a program would write that trusts its tree: each directory listed by name,
// each file deleted by name, each directory removed once empty.
void removeByLoop(const std::wstring& directory) {
  WIN32_FIND_DATAW found;
  HANDLE search =
      FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                       /*lpSearchFilter=*/nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot list a directory");
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = directory + L"\\" + name;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      removeByLoop(path);
    } else if (!DeleteFileW(path.c_str())) {
      FindClose(search);
      throw std::runtime_error("cannot remove a file");
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (!RemoveDirectoryW(directory.c_str())) throw std::runtime_error("cannot remove a directory");
}

// A named event made and closed at once: a request that a WINEDEBUG=+server trace shows with its
// name, so that the requests of the removal alone can be counted between two marks.
void markTrace(const wchar_t* name) { CloseHandle(CreateEventW(nullptr, TRUE, FALSE, name)); }

void removeTreeTimed(const std::wstring& way, const wchar_t* package, const wchar_t* names,
                     const wchar_t* directory) {
  // The extended form the stub's cleanup names its run's directory by, for both ways alike.
  wchar_t full[32768];
  const DWORD length = GetFullPathNameW(directory, 32768, full, nullptr);
  if (length == 0 || length >= 32768) throw std::runtime_error("cannot make the path full");
  const std::wstring root = L"\\\\?\\" + std::wstring(full, length);
  writeAll(package, root, readNames(names));
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  markTrace(L"stub_bench_tool removal begins");
  if (way == L"stub") {
    Win32TreeRemover remover;
    QueryPerformanceCounter(&start);
    if (removeTree(remover, root, DirectoryAccess::removal, std::nullopt)) {
      throw std::runtime_error("the stub's removal failed");
    }
    QueryPerformanceCounter(&end);
  } else if (way == L"loop") {
    QueryPerformanceCounter(&start);
    removeByLoop(root);
    QueryPerformanceCounter(&end);
  } else {
    throw std::runtime_error("no such way of removal");
  }
  markTrace(L"stub_bench_tool removal ends");
  if (GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES) {
    throw std::runtime_error("the removal left the directory");
  }
  std::printf("removal: %lld us\n", (end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart);
}

// A hidden top-level window and its message loop, so that a GUI program stays alive in the
// prefix: Wine ends its desktop process (explorer.exe /desktop) when the last one exits, and the
// next program to load user32 then waits about 10 s for a new one. Runs until it is ended.
void keepDesktop() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"stub_bench_tool keep-desktop";
  if (RegisterClassW(&windowClass) == 0) throw std::runtime_error("cannot register the class");
  // Never shown: created without WS_VISIBLE, it makes the desktop without drawing anything.
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"stub_bench_tool keep-desktop",
                                WS_OVERLAPPED, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) throw std::runtime_error("cannot create the window");
  std::printf("desktop kept\n");
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (argc == 1) return 0;
    if (command == L"generate" && argc == 4) {
      generate(std::wcstoul(argv[2], nullptr, 10), argv[3]);
    } else if ((command == L"limit" || command == L"limit-and-remove") && argc == 5) {
      limit(argv[2], argv[3], argv[4], command == L"limit-and-remove");
    } else if (command == L"remove-tree" && argc == 6) {
      removeTreeTimed(argv[2], argv[3], argv[4], argv[5]);
    } else if (command == L"keep-desktop" && argc == 2) {
      keepDesktop();
    } else {
      std::fputs(
          "usage: stub_bench_tool generate MiB FILE | limit PACKAGE NAMES DIR |\n"
          "       stub_bench_tool limit-and-remove PACKAGE NAMES DIR |\n"
          "       stub_bench_tool remove-tree stub|loop PACKAGE NAMES DIR |\n"
          "       stub_bench_tool keep-desktop\n",
          stderr);
      return 2;
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "stub_bench_tool: %s\n", error.what());
    return 1;
  }
}

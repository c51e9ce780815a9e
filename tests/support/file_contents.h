// Whole files read and written in one call, for tests and benchmarks.
#pragma once

#include <boost/filesystem/path.hpp>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

/// The whole content of a file. Opened by the name as the system spells it (UTF-16 on Windows).
/// Throws std::runtime_error when it cannot be opened.
inline std::string readFile(const boost::filesystem::path& path) {
  std::ifstream file(path.c_str(), std::ios_base::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

/// Writes a file with the given content, replacing any. Throws std::runtime_error when it
/// cannot be written.
inline void writeFile(const boost::filesystem::path& path, const std::string& content) {
  std::ofstream file(path.c_str(), std::ios_base::binary | std::ios_base::trunc);
  file << content;
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

/*
 * Composes the what() text from the action, the system's message, the error's category and value
 * and the path, keeping path and code separately.
 */
#include "payload/file_error.h"

#include <string>

#include "report/utf8.h"

FileError::FileError(const char* what, const boost::filesystem::path& path,
                     const boost::system::error_code& code)
    : std::runtime_error(std::string(what) + ": " + code.message() + " [" + code.category().name() +
                         ":" + std::to_string(code.value()) + "]: \"" +
                         utf8OfUnits(path.wstring()) + "\""),
      path_(path),
      code_(code) {}

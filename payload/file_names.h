// Judges the names of a file table by Windows rules, so that no entry can reach outside the
// target directory or name the directory itself, a device or an alternate data stream.
#pragma once

#include <boost/filesystem/path.hpp>
#include <string>

/// True when name is a relative path of plain components separated by `\` or `/`: no empty,
/// `.` or `..` component, no root, no `:`, no device name, no component ending in a dot or a
/// blank, and no character Windows forbids in a name.
bool isSafeFileName(const std::wstring& name);

/// The name as a relative path: its components joined one by one, so that every platform sees
/// the directories Windows sees.
boost::filesystem::path relativePathOf(const std::wstring& name);

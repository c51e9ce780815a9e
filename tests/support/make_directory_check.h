// The check of makeDirectory on what stands at a path, shared by the file operations' tests on
// the host's entries and on real Windows entries: the rule is one, the entries and codes differ.
#pragma once

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>

#include "payload/file_error.h"
#include "payload/file_operations.h"

/// makeDirectory at `entry` is refused: it throws a FileError that names the entry, with the
/// platform's error value `errorValue`.
inline void expectMakeDirectoryRefused(const boost::filesystem::path& entry, int errorValue) {
  try {
    makeDirectory(entry);
    ADD_FAILURE() << "a directory was taken as made";
  } catch (const FileError& error) {
    EXPECT_EQ(error.path1(), entry);
    EXPECT_EQ(error.code().value(), errorValue);
  }
}

/// makeDirectory at `entry`, where an entry of `kind` stands. When `refused`, it is refused with
/// the platform's error value `existsError`; otherwise a directory stands there after it, and it
/// answers true only when it made one where nothing was.
inline void expectMakeDirectory(const boost::filesystem::path& entry, EntryKind kind, bool refused,
                                int existsError) {
  if (refused) return expectMakeDirectoryRefused(entry, existsError);
  EXPECT_EQ(makeDirectory(entry), kind == EntryKind::none);
  EXPECT_EQ(entryKindOf(entry), EntryKind::directory);
}

// Opening what stands at a path itself, never what a link there leads to: the one refusal of
// links that the extraction's directory holds, the cleanup, the reclaim and the deployment log
// share.
#pragma once

#include <windows.h>

#include <string>

#include "payload/unique_handle.h"

/// ERROR_REPARSE_POINT_ENCOUNTERED: a link (any reparse point) stands where an entry of its own
/// was to be opened.
inline constexpr DWORD errorLinkRefused = 4395;

/// An entry opened itself, with its attributes as its handle reports them; or no handle and the
/// system's error code (errorLinkRefused for a link).
struct EntryOpened {
  UniqueFileHandle handle;
  DWORD attributes = 0;
  DWORD errorCode = 0;
  /// The open made the file: nothing stood at the path (a disposition that creates).
  bool created = false;
};

/// Opens path with CreateFileW, FILE_FLAG_OPEN_REPARSE_POINT added to flags, and refuses a link
/// twice: by the path's own attributes before the open, since Wine shows a Unix symbolic link
/// as a reparse point there and in listings yet opens its target whatever the flags ask, and by
/// the handle's after it, for a reparse point the open took as itself. A path at which nothing
/// stands passes the first look, for a disposition that creates.
EntryOpened openEntryItself(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                            DWORD flags);

#include "driver/launcher_win32.h"

#include <windows.h>

StartOutcome Win32ProcessStarter::createProcessAndWait(const std::wstring* /*applicationName*/,
                                                       wchar_t* /*commandLine*/,
                                                       const std::wstring& /*currentDirectory*/) {
  return {false, ERROR_CALL_NOT_IMPLEMENTED};
}

StartOutcome Win32ProcessStarter::shellExecuteAndWait(const std::wstring& /*file*/,
                                                      const std::wstring& /*parameters*/,
                                                      const std::wstring& /*directory*/) {
  return {false, ERROR_CALL_NOT_IMPLEMENTED};
}

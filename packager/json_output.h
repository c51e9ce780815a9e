// sfxpack's machine-readable output: JSON documents written with Boost.JSON, whose strings may
// hold names that are no valid UTF-16, written so that no two names look alike.
#pragma once

#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

/// A JSON string of UTF-16 code units; a lone surrogate is kept (as generalizedUtf8FromUtf16
/// keeps it), for jsonDocument to write as its escape.
boost::json::string jsonString(const std::wstring& text);

/// A JSON string of bytes meant as UTF-8 (a Linux file name, a manifest's text): each byte that is
/// no part of a UTF-8 sequence becomes U+FFFD.
boost::json::string jsonStringOfUtf8(std::string_view bytes);

/// The value as one line of JSON text and a line feed. A lone surrogate of a jsonString is
/// written as its escape, \uD800 to \uDFFF, never as U+FFFD.
std::string jsonDocument(const boost::json::value& value);

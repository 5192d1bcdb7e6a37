#pragma once
// Text helpers shared by the request, JSON, database-URL, settings and file-name readers.
#include <cstdint>
#include <string>
#include <string_view>

namespace kelmora {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view bytes);

// valid_utf8 for bytes that come in pieces, keeping none of them but a sequence cut off at
// the end of a piece, which the next piece may complete.
class Utf8Checker {
  public:
    // Takes the next piece.
    void feed(std::string_view bytes);
    // All taken so far is valid UTF-8, no sequence left cut off.
    bool valid() const { return !bad_ && cut_len_ == 0; }

  private:
    bool bad_ = false;
    char cut_[4] = {};
    std::size_t cut_len_ = 0;
};

// Decodes one UTF-8 sequence at text[i] into `cp`; gives its length, or 0 when it is not
// well-formed (overlong forms, surrogates, values above U+10FFFF, a cut-off sequence).
std::size_t decode_utf8(std::string_view text, std::size_t i, std::uint32_t& cp);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, std::uint32_t cp);

// The value of one hexadecimal digit, or -1.
int hex_value(char c);

// "%HH" becomes its byte; a "%" that does not start such a triple stays as it is.
std::string percent_decode(std::string_view text);

// ASCII letter case ignored, as for HTTP header names and tokens.
bool iequals(std::string_view a, std::string_view b);

// Without the blanks and tabs (HTTP's optional white space) at either end.
std::string_view trim_ows(std::string_view s);

// HTTP's token grammar: one or more of the letters, digits and "!#$%&'*+-.^_`|~".
bool is_tchar(char c);
bool is_token(std::string_view s);

}  // namespace kelmora

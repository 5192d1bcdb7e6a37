#pragma once
// Strict JSON body reading, generic over described types.
//
// Fields of a described type may be: std::string, std::int64_t, std::vector<U> (U described),
// or another described struct. A body is an object (every field required, undeclared keys
// skipped at any depth, a declared key twice refused) or an array of the field values in
// declaration order. Whatever follows the first complete value is ignored.
#include <string>
#include <string_view>

#include "core/describe.hpp"
#include "core/result.hpp"

namespace kelmora::json {

struct ReadError {
    enum class Kind {
        Syntax,  // malformed JSON: answered 400 "Failed to parse the request body as JSON: "
        Data,    // wrong shape: answered 422 "Failed to deserialize the JSON body into the target
                 // type: "
    };
    Kind kind;
    std::string reason;  // path prefix + message + " at line L column C"
};

template <class T>
using ReadResult = Result<T, ReadError>;

// Defined in json_reader_impl.hpp (included by the translation units that read bodies).
template <class T>
ReadResult<T> read(std::string_view body);

}  // namespace kelmora::json

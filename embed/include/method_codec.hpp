// The standard method-call encoding shared by hosts, the engine and the application:
// CBOR envelopes of calls and replies, values as nlohmann::ordered_json.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace embed::codec {

using Value = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

struct MethodCall {
    std::string method;
    Value arguments; // null when there are none
};

enum class ReplyKind { success, error, notImplemented };

struct MethodReply {
    ReplyKind kind = ReplyKind::notImplemented;
    Value result;                       // success
    std::string code;                   // error
    std::optional<std::string> message; // error
    Value details;                      // error
};

namespace detail {

// Hostile input can nest arrays a byte at a time; the CBOR reader recurses, so the depth is
// capped before it can exhaust the stack.
class DepthLimitedSax final {
public:
    static constexpr std::size_t maxDepth = 128;

    explicit DepthLimitedSax(Value& result)
        : dom_(result, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Value::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Value::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Value::number_float_t v, const Value::string_t& s) {
        return dom_.number_float(v, s);
    }
    bool string(Value::string_t& v) { return dom_.string(v); }
    bool binary(Value::binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
    bool key(Value::string_t& v) { return dom_.key(v); }
    bool end_object() { return leave() && dom_.end_object(); }
    bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
    bool end_array() { return leave() && dom_.end_array(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        failed_ = true;
        return false;
    }
    bool failed() const { return failed_ || dom_.is_errored(); }

private:
    bool enter() {
        if (++depth_ > maxDepth) {
            failed_ = true;
            return false;
        }
        return true;
    }
    bool leave() {
        --depth_;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Value> dom_;
    std::size_t depth_ = 0;
    bool failed_ = false;
};

// Counts what the writer would write.
class CountingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    void write_character(char) override { ++size_; }
    void write_characters(const char*, std::size_t length) override { size_ += length; }
    std::size_t size() const { return size_; }

private:
    std::size_t size_ = 0;
};

} // namespace detail

inline Bytes encodeValue(const Value& value) {
    return Value::to_cbor(value);
}

// Absent when the buffer is not exactly one well-formed value.
inline std::optional<Value> decodeValue(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return std::nullopt;
    }
    Value result;
    detail::DepthLimitedSax sax(result);
    try {
        // The reader reports most faults through the SAX interface, but a few (a declared
        // length beyond what a container can hold) as exceptions.
        const bool ok =
            Value::sax_parse(data, data + size, &sax, nlohmann::detail::input_format_t::cbor, true);
        if (!ok || sax.failed()) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return result;
}

inline std::optional<Value> decodeValue(const Bytes& bytes) {
    return decodeValue(bytes.data(), bytes.size());
}

// The same bytes as encodeValue([method, arguments]), written without copying the arguments
// into an array first: a call can carry a whole message. Through an output of its own a caller
// takes the bytes straight into the buffer it sends.
template <class CharType>
void encodeCall(const MethodCall& call, nlohmann::detail::output_adapter_t<CharType> output) {
    nlohmann::detail::binary_writer<Value, CharType> writer(output);
    output->write_character(CharType(0x82)); // a CBOR array of two
    writer.write_cbor(Value(call.method));
    writer.write_cbor(call.arguments);
}

// How many bytes encodeCall writes, found without writing them, so that the buffer of a large
// call is allocated once at its size instead of grown and copied.
inline std::size_t encodedCallSize(const MethodCall& call) {
    const auto counter = std::make_shared<detail::CountingOutput>();
    encodeCall<char>(call, counter);
    return counter->size();
}

inline Bytes encodeCall(const MethodCall& call) {
    Bytes bytes;
    encodeCall<std::uint8_t>(call, nlohmann::detail::output_adapter<std::uint8_t>(bytes));
    return bytes;
}

inline std::optional<MethodCall> decodeCall(const std::uint8_t* data, std::size_t size) {
    auto value = decodeValue(data, size);
    if (!value || !value->is_array() || value->size() != 2 || !(*value)[0].is_string()) {
        return std::nullopt;
    }
    return MethodCall{(*value)[0].get<std::string>(), std::move((*value)[1])};
}

inline std::optional<MethodCall> decodeCall(const Bytes& bytes) {
    return decodeCall(bytes.data(), bytes.size());
}

inline Bytes encodeSuccess(const Value& result) {
    return encodeValue(Value::array({0, result}));
}

inline Bytes encodeError(const std::string& code, const std::optional<std::string>& message,
                         const Value& details = nullptr) {
    return encodeValue(
        Value::array({1, code, message ? Value(*message) : Value(nullptr), details}));
}

inline Bytes encodeNotImplemented() {
    return {};
}

// An empty buffer is "not implemented"; anything else must be a well-formed envelope.
inline std::optional<MethodReply> decodeReply(const std::uint8_t* data, std::size_t size) {
    MethodReply reply;
    if (size == 0) {
        return reply;
    }
    auto value = decodeValue(data, size);
    if (!value || !value->is_array() || value->empty() || !(*value)[0].is_number_unsigned()) {
        return std::nullopt;
    }
    const auto tag = (*value)[0].get<std::uint64_t>();
    if (tag == 0 && value->size() == 2) {
        reply.kind = ReplyKind::success;
        reply.result = std::move((*value)[1]);
        return reply;
    }
    if (tag == 1 && value->size() == 4 && (*value)[1].is_string() &&
        ((*value)[2].is_string() || (*value)[2].is_null())) {
        reply.kind = ReplyKind::error;
        reply.code = (*value)[1].get<std::string>();
        if ((*value)[2].is_string()) {
            reply.message = (*value)[2].get<std::string>();
        }
        reply.details = std::move((*value)[3]);
        return reply;
    }
    return std::nullopt;
}

inline std::optional<MethodReply> decodeReply(const Bytes& bytes) {
    return decodeReply(bytes.data(), bytes.size());
}

} // namespace embed::codec

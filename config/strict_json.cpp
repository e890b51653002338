#include "config/strict_json.h"

#include <cstddef>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

namespace config {
namespace {

// Where the parser has read to: the iterator that feeds it notes each byte
// it hands out, so the callback knows where the token it is told about
// ends.
struct ReadMark {
    const char* last = nullptr;
};

class MarkingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    MarkingIterator(const char* p, ReadMark* mark) : p_(p), mark_(mark) {}
    reference operator*() const {
        mark_->last = p_;
        return *p_;
    }
    MarkingIterator& operator++() {
        ++p_;
        return *this;
    }
    MarkingIterator operator++(int) {
        MarkingIterator before = *this;
        ++p_;
        return before;
    }
    bool operator==(const MarkingIterator& o) const { return p_ == o.p_; }
    bool operator!=(const MarkingIterator& o) const { return p_ != o.p_; }

private:
    const char* p_;
    ReadMark* mark_;
};

struct Position {
    size_t line = 1, column = 1;
};

std::string at(const Position& p) { return "line " + std::to_string(p.line) + ", column " + std::to_string(p.column); }

// Line and column of offsets that only grow, counted once over the text.
class LineCounter {
public:
    explicit LineCounter(std::string_view text) : text_(text) {}
    Position of(size_t offset) {
        for (; counted_ < offset && counted_ < text_.size(); ++counted_) {
            if (text_[counted_] == '\n') {
                ++line_;
                lineStart_ = counted_ + 1;
            }
        }
        return Position{line_, offset - lineStart_ + 1};
    }

private:
    std::string_view text_;
    size_t counted_ = 0, line_ = 1, lineStart_ = 0;
};

struct RepeatedKey {
    std::string message;
};

// One open object or array while parsing.
struct Frame {
    bool object = false;
    std::string key;                       // object: the key whose value is being read
    size_t index = 0;                      // array: elements finished so far
    std::map<std::string, Position> keys;  // object: the keys seen, where each came
};

// The path through the first `count` frames: each names where the next
// one (or, for the last, its current key) sits in it.
std::string pathThrough(const std::vector<Frame>& frames, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i) {
        if (frames[i].object)
            path += (path.empty() ? "" : ".") + frames[i].key;
        else
            path += "[" + std::to_string(frames[i].index) + "]";
    }
    return path;
}

// The object the innermost frame is.
std::string pathOf(const std::vector<Frame>& frames) {
    std::string path = pathThrough(frames, frames.size() - 1);
    return path.empty() ? "the top level" : path;
}

// nlohmann-json says "[json.exception.parse_error.101] parse error at line
// 1, column 2: syntax error ..."; the reader says "not valid JSON at line
// 1, column 2: syntax error ...".
std::string parseErrorText(const std::string& what) {
    const std::pair<std::string, std::string> LEADS[] = {{"parse error at ", "not valid JSON at "},
                                                         {"parse error: ", "not valid JSON: "}};
    for (const auto& [theirs, ours] : LEADS) {
        size_t p = what.find(theirs);
        if (p != std::string::npos) return ours + what.substr(p + theirs.size());
    }
    return "not valid JSON: " + what;
}

template <typename Json>
bool parseStrict(std::string_view text, Json& out, std::string& error, KeyPlaces* places) {
    ReadMark mark;
    LineCounter lines(text);
    std::vector<Frame> frames;
    KeyPlaces found;  // handed out only when the whole text parses
    // A key's token has just been read when the parser reports it: the
    // mark is on its closing quote. Its opening quote is the nearest quote
    // before that is not escaped (preceded by an even run of backslashes).
    auto keyStart = [&]() -> size_t {
        size_t close = size_t(mark.last - text.data());
        for (size_t i = close; i-- > 0;) {
            if (text[i] != '"') continue;
            size_t slashes = 0;
            while (slashes < i && text[i - 1 - slashes] == '\\') ++slashes;
            if (slashes % 2 == 0) return i;
        }
        return 0;
    };
    auto elementDone = [&] {
        if (!frames.empty() && !frames.back().object) ++frames.back().index;
    };
    using Event = typename Json::parse_event_t;
    auto callback = [&](int, Event event, Json& parsed) {
        switch (event) {
        case Event::object_start:
        case Event::array_start:
            frames.emplace_back();
            frames.back().object = event == Event::object_start;
            break;
        case Event::key: {
            Frame& f = frames.back();
            f.key = parsed.template get<std::string>();
            const Position where = lines.of(keyStart());
            auto [first, fresh] = f.keys.emplace(f.key, where);
            if (!fresh)
                throw RepeatedKey{at(where) + ": the key \"" + f.key + "\" is given twice in " + pathOf(frames) +
                                  " (first at " + at(first->second) + ")"};
            if (places) found[pathThrough(frames, frames.size())] = at(where);
            break;
        }
        case Event::object_end:
        case Event::array_end:
            frames.pop_back();
            elementDone();
            break;
        case Event::value: elementDone(); break;
        }
        return true;
    };
    try {
        Json doc = Json::parse(MarkingIterator(text.data(), &mark), MarkingIterator(text.data() + text.size(), &mark),
                               callback);
        out = std::move(doc);
        if (places) *places = std::move(found);
        return true;
    } catch (const RepeatedKey& e) {
        error = e.message;
    } catch (const nlohmann::json::parse_error& e) {
        error = parseErrorText(e.what());
    } catch (const nlohmann::json::exception& e) {
        // A number beyond a double: said without a place, which is where
        // the parser stopped reading.
        const std::string what = e.what();
        const size_t tag = what.find("] ");
        const size_t stop = mark.last ? size_t(mark.last - text.data()) : 0;
        error =
            "not valid JSON at " + at(lines.of(stop)) + ": " + (tag == std::string::npos ? what : what.substr(tag + 2));
    }
    return false;
}

}  // namespace

bool parseStrictJson(std::string_view text, nlohmann::json& out, std::string& error, KeyPlaces* places) {
    return parseStrict(text, out, error, places);
}

bool parseStrictJson(std::string_view text, nlohmann::ordered_json& out, std::string& error, KeyPlaces* places) {
    return parseStrict(text, out, error, places);
}

}  // namespace config

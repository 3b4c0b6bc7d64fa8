#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "Orvantis/Wire/CommandCatalogue.hpp"

namespace orvanta {

// A command's action as the phone wrote it, resolved to the catalogue once, when it is set.
// The text stays: the answer names the action exactly as it was asked for, alias and all.
class CommandActionName {
public:
    CommandActionName() = default;
    CommandActionName(std::string text) : text_(std::move(text)), kind_(commandActionFromText(text_)) {}
    CommandActionName(const char* text) : CommandActionName(std::string(text)) {}
    explicit CommandActionName(std::string_view text) : CommandActionName(std::string(text)) {}

    const std::string& text() const { return text_; }
    CommandAction kind() const { return kind_; }
    const CommandTraits& traits() const { return commandTraits(kind_); }

    operator const std::string&() const { return text_; }
    operator std::string_view() const { return text_; }

    bool operator==(const CommandActionName& other) const { return text_ == other.text_; }
    friend bool operator==(const CommandActionName& name, const char* text) { return name.text_ == text; }
    friend bool operator==(const CommandActionName& name, const std::string& text) {
        return name.text_ == text;
    }
    friend bool operator==(const CommandActionName& name, std::string_view text) {
        return name.text_ == text;
    }

    friend std::string operator+(const char* prefix, const CommandActionName& name) {
        return prefix + name.text_;
    }
    friend std::string operator+(std::string prefix, const CommandActionName& name) {
        return std::move(prefix) + name.text_;
    }
    friend std::ostream& operator<<(std::ostream& stream, const CommandActionName& name) {
        return stream << name.text_;
    }

private:
    std::string text_;
    CommandAction kind_ = CommandAction::unknown;
};

}  // namespace orvanta

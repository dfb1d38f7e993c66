#pragma once
// GoogleTest names for table rows: the row's description with every
// character that is not a letter or digit turned into "_".
#include <cctype>
#include <string>

inline std::string caseName(const char* description) {
    std::string n;
    for (char c : std::string(description)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
}

// For INSTANTIATE_TEST_SUITE_P over rows that have a `name` member.
struct RowName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return caseName(info.param.name);
    }
};

// For rows known by their input alone (an address, a version): the row's
// place in the table, then its `text` member.
struct RowText {
    template <class Info>
    std::string operator()(const Info& info) const {
        return std::to_string(info.index) + "_" + caseName(info.param.text);
    }
};

/*
 * Splits interpolated strings into literal text and references, or only measures the shape those
 * parts would have, through one reading loop, read_parts, templated on a sink. BuiltParts gathers
 * literal text and closes a part at each reference with the path from read_reference. CountedParts
 * makes the same decisions with check_reference and a few flags, so both sinks push the same
 * diagnostics and agree on the part count. On a faulty reference the loop pushes one error and
 * stops, and finish still flushes the literal text gathered before it.
 */
#include "core/ast/internal/interpolation.h"

#include <string>

#include "core/ast/property.h"

namespace zemlor::ast {

void push_interpolation_error(diag::Diagnostics& diags, std::string_view message) {
  diags.push_back(diag::Diagnostic::error(std::string(message)));
}

namespace {

// The parts of a text as they are read: the literal text between references
// and each reference, which ends the part it closes. Built into
// InterpolationParts, or only counted.
class BuiltParts {
 public:
  BuiltParts() { parts_.reserve(2); }  // the common shapes: text and one reference, and a tail
  void literal(std::string_view text) { literal_.append(text); }
  // On a fault no part is pushed and literal_ stays pending, so finish turns the text read before
  // the faulty "${" into the trailing part.
  ReferenceEnd reference(std::string_view text, size_t pos) {
    ReferenceRead ref = read_reference(text, pos);
    if (ref.fault == nullptr) {
      parts_.push_back(InterpolationPart{std::move(literal_), std::move(ref.path)});
      literal_.clear();
    }
    return ReferenceEnd{ref.end, ref.fault};
  }
  std::vector<InterpolationPart> finish() {
    if (!literal_.empty()) parts_.push_back(InterpolationPart{std::move(literal_), std::nullopt});
    return std::move(parts_);
  }

 private:
  std::vector<InterpolationPart> parts_;
  std::string literal_;
};

class CountedParts {
 public:
  void literal(std::string_view text) { literal_ |= !text.empty(); }
  ReferenceEnd reference(std::string_view text, size_t pos) {
    ReferenceEnd ref = check_reference(text, pos);
    if (ref.fault == nullptr) {
      // For "a${x}b": the reference sees literal text, so parts is 1 and first_text_empty is
      // false; finish then adds "b" as part 2 and clears last_has_path.
      if (shape_.parts++ == 0) shape_.first_text_empty = !literal_;
      shape_.last_has_path = true;
      literal_ = false;
    }
    return ref;
  }
  InterpolationShape finish() {
    if (literal_) {
      if (shape_.parts++ == 0) shape_.first_text_empty = false;
      shape_.last_has_path = false;
    }
    return shape_;
  }

 private:
  InterpolationShape shape_;
  bool literal_ = false;  // literal text since the last reference
};

template <class Parts>
auto read_parts(std::string_view text, Parts& parts, diag::Diagnostics& diags) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t dollar = text.find('$', pos);
    // A "$" as the last byte cannot open anything, so it and all text after the last "$" go to the
    // sink as literal.
    if (dollar == std::string_view::npos || dollar + 1 == text.size()) {
      parts.literal(text.substr(pos));
      break;
    }
    parts.literal(text.substr(pos, dollar - pos));
    const char next = text[dollar + 1];
    if (next == '$') {
      parts.literal("$");
      pos = dollar + 2;
    } else if (next == '{') {
      ReferenceEnd ref = parts.reference(text, dollar + 2);
      if (ref.fault != nullptr) {
        push_interpolation_error(diags, ref.fault);
        break;
      }
      // ref.end is where reading resumes after the reference, so the next literal starts there.
      pos = ref.end;
    } else {
      parts.literal("$");
      pos = dollar + 1;
    }
  }
  return parts.finish();
}

}  // namespace

std::vector<InterpolationPart> parse_interpolation(std::string_view text, diag::Diagnostics& diags) {
  BuiltParts parts;
  return read_parts(text, parts, diags);
}

InterpolationShape check_interpolation(std::string_view text, diag::Diagnostics& diags) {
  CountedParts parts;
  return read_parts(text, parts, diags);
}

}  // namespace zemlor::ast

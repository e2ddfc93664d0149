/*
 * Gives each error category a fixed description and builds the errors shared by the too-large
 * checks. Error::message returns the error's own detail text when it has one. Otherwise it falls
 * back to the category description, so an error made from a category alone reads as that category.
 */
#include "core/template_engine/template_engine.h"

namespace zemlor::template_engine {

std::string_view category_description(ErrorCategory category) {
  switch (category) {
    case ErrorCategory::NonPrimitiveValue: return "not a primitive";
    case ErrorCategory::NonKeyValue: return "not a key type";
    case ErrorCategory::InvalidOperation: return "invalid operation";
    case ErrorCategory::SyntaxError: return "syntax error";
    case ErrorCategory::TemplateNotFound: return "template not found";
    case ErrorCategory::TooManyArguments: return "too many arguments";
    case ErrorCategory::MissingArgument: return "missing argument";
    case ErrorCategory::UnknownFilter: return "unknown filter";
    case ErrorCategory::UnknownTest: return "unknown test";
    case ErrorCategory::UnknownFunction: return "unknown function";
    case ErrorCategory::UnknownMethod: return "unknown method";
    case ErrorCategory::BadStringEscape: return "bad string escape";
    case ErrorCategory::UndefinedValue: return "undefined value";
    case ErrorCategory::ValueNotSerialisable: return "could not serialize to value";
    case ErrorCategory::CannotDeserialise: return "cannot deserialize";
    case ErrorCategory::IncludeNotRendered: return "could not render include";
    case ErrorCategory::BlockNotRendered: return "could not render block";
    case ErrorCategory::CannotUnpack: return "cannot unpack";
    case ErrorCategory::OutputWriteFailed: return "failed to write output";
    case ErrorCategory::UnknownBlock: return "unknown block";
  }
  // Only a category value outside the listed enumerators reaches this line.
  return "invalid operation";
}

std::string_view Error::message() const {
  return detail ? std::string_view(*detail) : category_description(category);
}

// These errors carry detail text, so message() shows that text rather than the category
// description.
Error result_too_large() { return Error(ErrorCategory::InvalidOperation, "call result is too large"); }

Error printed_too_large() { return Error(ErrorCategory::InvalidOperation, "printed value is too large"); }

Error rendered_text_too_large() {
  // The limit is written into the message from kMaxTextBytes, so the text follows any change to
  // that constant.
  return Error(ErrorCategory::InvalidOperation,
               "rendered text is larger than the limit of " + std::to_string(kMaxTextBytes) + " bytes");
}

}  // namespace zemlor::template_engine

/*
 * Turns template source into a tree of statements and expressions, allocated in an arena, by
 * recursive descent over a two-token window that pulls tokens from the lexer as they are needed.
 * Parser::parse drives parse_body, which hands each block tag to a parser for its keyword. Those
 * parsers call into a chain of expression levels, from tuples and conditionals down through or,
 * and, not, comparisons, sums, concatenation, products, powers and unary signs to primaries with
 * their postfixes, filters and tests. While parsing, the parser keeps shared state: the bytes
 * counted against the size limit, the nesting depth and stack floor, the blocks still open, counts
 * of reads of implicit names, and every name a statement may bind. A lexer fault, an oversized
 * tree or a stop request cuts the token stream to End, so the recursion unwinds, and parse then
 * reports the reasons in a fixed order.
 */
#include "core/template_engine/internal/parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/base.h"
#include "core/template_engine/internal/builtins.h"
#include "core/template_engine/internal/engine_text.h"
#include "core/text/text.h"
#include "core/unicode/unicode.h"

namespace zemlor::template_engine {
namespace {

// The operator and conditional keywords, which can never be identifiers: expect_identifier,
// parse_primary and starts_test_argument all refuse them, while true, false and none are turned
// into constants before this check is made.
bool is_reserved(std::string_view name) {
  return name == "and" || name == "or" || name == "not" || name == "in" || name == "is" ||
         name == "if" || name == "else";
}

// The end tags a body can stop at, for messages about blocks left open.
struct OpenBlock {
  // A view of the string literal that OpenGuard was given, so it lives as long as the program.
  std::string_view keyword;  // "if", "for", ...
  // A source offset, turned into a line number by line_of only when fail_open_block builds its
  // message.
  uint32_t start;            // of its tag; the line is counted only for an error
};

// Why the tokens ended before the lexer's End: the parser then sees End
// and unwinds, and the compile reports the reason.
enum class Cut : uint8_t { None, LexFault, TooLarge, Interrupted };

// The names of a parameter or keyword list so far, to refuse one given
// twice: compared one by one while the list is short, hashed past that, so
// that a list of a hundred thousand names is not compared pairwise.
class SeenNames {
 public:
  // False when the name is there already.
  bool add(std::string_view name) {
    // Example: the first 16 distinct names go into few_ after a linear scan; the 17th finds few_
    // full, so the set is built from those 16 and the 17th is inserted into it. From then on only
    // the set is consulted.
    if (!hashed_) {
      for (std::string_view seen : few_)
        if (seen == name) return false;
      // Only a name that is not already present reaches this point, so few_ never holds
      // duplicates.
      if (few_.size() < kFew) {
        // Reserved on the first add, so the next fifteen pushes do not reallocate, and a list that
        // stays empty allocates nothing.
        if (few_.empty()) few_.reserve(kFew);
        few_.push_back(name);
        return true;
      }
      // The set holds views, not copies, so the names must outlive this object; here they view the
      // template source.
      hashed_ = std::make_unique<std::unordered_set<std::string_view>>(few_.begin(), few_.end());
    }
    // insert's second member is false when an equal name is already in the set, so duplicates are
    // still refused after the switch to hashing.
    return hashed_->insert(name).second;
  }

 private:
  // Past this count, pairwise comparison would grow quadratically; below it, hashing costs more
  // than scanning.
  static constexpr size_t kFew = 16;
  // Small on the stack: the parser's recursion runs through calls.
  std::vector<std::string_view> few_;
  // Null until few_ overflows; once made, it holds every name added and is the only store that is
  // checked.
  std::unique_ptr<std::unordered_set<std::string_view>> hashed_;
};

// Recursive-descent parser for one template. It writes its nodes into arena_ and its first error
// into error_, and it is used for a single call of parse.
class Parser {
 public:
  // env, options, arena and error are kept by reference and must outlive the parser. The lexer
  // reads `length` bytes of source, and poll_ is built with should_stop and kChecksPerStopCheck,
  // so it consults should_stop only every so many steps.
  Parser(std::string_view source, size_t length, const detail::EnvironmentState& env,
         const CompileOptions& options, std::optional<size_t> loaded_bytes, Arena& arena, Error& error)
      : src_(source),
        lexer_(source, length),
        env_(env),
        options_(options),
        loaded_bytes_(loaded_bytes),
        poll_(options.should_stop, kChecksPerStopCheck),
        arena_(arena),
        error_(error) {}

  // Each NameExpr takes the next index, so this is the number of name nodes made, which the
  // renderer needs for its slots.
  uint32_t name_slots() const { return name_slots_; }
  // Returned by reference so that parse_template can move the list out instead of copying it.
  std::vector<const BlockStmt*>& blocks() { return blocks_; }
  // What the tree and its literals take, as counted against the bound.
  size_t tree_bytes() const { return loaded_bytes_.value_or(0) + arena_.bytes() + entry_bytes_; }

  // Parses the whole template. A fault of the lexer anywhere in the text
  // is the error, as if the text had been lexed whole before it was parsed
  // (the rest is lexed after a parse error, and nothing kept of it); then
  // the bound on the tree, an interruption, and the parser's own faults.
  bool parse(Body& body) {
    // Receives the terminator keyword from parse_body; at top level no terminator is ever matched.
    std::string_view terminator;
    // An empty terminator list makes parse_body run until End.
    bool parsed = parse_body(body, {}, terminator);
    // What the last statement added after the last token.
    if (parsed && cut_ == Cut::None && tree_bytes() > options_.size_limit)
      cut(Cut::TooLarge, too_large(), Span{prev_end_, prev_end_});
    // Success needs both a clean parse and no cut. Names are marked only now, because bound_names_
    // is complete only at the end.
    if (cut_ == Cut::None && parsed) {
      mark_bindable_names();
      return true;
    }
    if (cut_ == Cut::None || cut_ == Cut::TooLarge) drain();
    // The lexer keeps the error of its fault; the parser's own message, if any, is overwritten.
    if (cut_ == Cut::LexFault) return fail_with(lexer_.error());
    // TooLarge or Interrupted: the error stored by cut, with the span of the token where the check
    // tripped.
    if (cut_ != Cut::None) return fail_with(std::move(cut_error_));
    // error_ was already set by fail_at or fail_with at the point of failure.
    return false;  // the parser's own error
  }

 private:
  // The size and stop checks run once every this many tokens, not on every token.
  static constexpr uint32_t kTokensPerCheck = 16;
  // 16 tokens a check times 256 checks a poll makes 4,096.
  static constexpr uint32_t kChecksPerStopCheck = 256;  // a stop check every 4,096 tokens

  // ---- token access: a window of the next two tokens, lexed as the
  // parser looks at them. A token the parser keeps is a copy (its text
  // views the source, so it outlives the window); one it only looks at is
  // seen in place.

  // Valid until the parser reads on.
  const Token& look(size_t ahead = 0) {
    while (ahead >= window_count_) [[unlikely]] pull();
    // A reference into the two-slot ring, which gets overwritten once two more tokens are pulled,
    // so a token that is kept is taken through peek or next, which return copies. Callers here
    // pass ahead as 0 or 1, within kWindow.
    return window_[(window_first_ + ahead) % kWindow];
  }
  // A copy, so a `const Token&` bound to the result stays valid across later pulls.
  Token peek(size_t ahead = 0) { return look(ahead); }
  // Copies the front token, then drops it from the window. No lexing happens here; pull runs only
  // when look needs more.
  Token next() {
    Token t = look();
    window_first_ = (window_first_ + 1) % kWindow;
    --window_count_;
    // prev_end_ marks where the last consumed token ended; span_from and the End token made after
    // a cut use it.
    prev_end_ = t.span.end;
    return t;
  }

  // Lexes the token after the window, or End once the tokens are cut. The
  // bound and the stop check are seen to every few tokens: the tree grows
  // by a few nodes a token (a literal's text is counted where it is made).
  void pull() {
    // The slot just after the buffered tokens, wrapping around the ring.
    Token& slot = window_[(window_first_ + window_count_) % kWindow];
    ++window_count_;
    // After a cut nothing more is lexed: every later pull yields End.
    if (cut_ == Cut::None) [[likely]] {
      // A false return from the lexer is a lexer fault; its error stays in the lexer until parse
      // reads it.
      if (!lexer_.next(slot)) [[unlikely]] {
        cut_ = Cut::LexFault;
      } else if (--tokens_to_check_ == 0) [[unlikely]] {
        tokens_to_check_ = kTokensPerCheck;
        // The bound is checked against everything counted so far, including earlier templates of
        // the same render when loaded_bytes_ is set.
        if (tree_bytes() > options_.size_limit) {
          cut(Cut::TooLarge, too_large(), slot.span);
        } else if (poll_.step()) {
          cut(Cut::Interrupted, interrupted(), slot.span);
        }
      }
    }
    // A zero-width End at the end of the last consumed token. Every loop waiting for a closing
    // token stops here with an error, and parse then replaces that error with the cut's reason.
    if (cut_ != Cut::None) [[unlikely]] slot = Token{TokenKind::End, Span{prev_end_, prev_end_}, {}};
  }

  // Records why the tokens stopped and the error to report. The span is set after the move, so it
  // overrides any span the error carried.
  void cut(Cut why, Error error, Span span) {
    cut_ = why;
    cut_error_ = std::move(error);
    cut_error_.span = span;
  }

  // Lexes the rest of the text for a fault of the lexer, keeping nothing.
  void drain() {
    // Scratch token: nothing lexed while draining is kept or counted against the size bound.
    Token token;
    // Ends at End, at a lexer fault, or when a stop request arrives; the stop is still polled so
    // that a long tail can be interrupted.
    while (cut_ != Cut::Interrupted) {
      if (!lexer_.next(token)) {
        cut_ = Cut::LexFault;
        return;
      }
      if (token.kind == TokenKind::End) return;
      if (--tokens_to_check_ == 0) {
        tokens_to_check_ = kTokensPerCheck;
        if (poll_.step()) cut(Cut::Interrupted, interrupted(), token.span);
      }
    }
  }

  // Stores a finished error and returns false, so callers can write `return fail_with(...)`.
  bool fail_with(Error error) {
    error_ = std::move(error);
    return false;
  }

  // Reported as an invalid operation, not a syntax error, because the text itself may be well
  // formed.
  static Error interrupted() { return Error(ErrorCategory::InvalidOperation, "compiling was interrupted"); }

  // The wording depends on whether loaded_bytes_ is set, that is, on whether the limit is shared
  // with the templates loaded earlier by the same render.
  Error too_large() const {
    std::string limit = "the limit of " + std::to_string(options_.size_limit) + " bytes";
    if (loaded_bytes_)
      return Error(ErrorCategory::InvalidOperation, "the templates loaded by one rendering are larger than " + limit);
    return Error(ErrorCategory::InvalidOperation, "compiled template is larger than " + limit);
  }

  // ---- the tree's size: the arena counts its nodes; what the lists of
  // the tree hold is counted here, each entry twice for the room a list
  // keeps to grow into.

  static constexpr size_t kSetEntryBytes = 64;  // a name in a hashed set: a node of its own

  // Every list entry in the tree goes through here, so entry_bytes_ tracks the lists alongside the
  // arena's nodes.
  template <class List, class... A>
  void append(List& list, A&&... args) {
    // Twice the element size, to allow for the spare capacity a growing vector keeps. Example: a
    // list of 8-byte pointers counts 16 bytes per entry.
    entry_bytes_ += 2 * sizeof(typename List::value_type);
    list.emplace_back(std::forward<A>(args)...);
  }

  // These helpers read the window in place through look, and only accept and expect consume
  // tokens.
  bool at(TokenKind k) { return look().kind == k; }
  bool at_name(std::string_view name) { return at(TokenKind::Name) && look().text == name; }
  bool accept(TokenKind k) {
    if (!at(k)) return false;
    next();
    return true;
  }
  bool accept_name(std::string_view name) {
    if (!at_name(name)) return false;
    next();
    return true;
  }

  // The max keeps the span from being inverted when nothing was consumed since start. Example:
  // start 10 with prev_end_ 8 gives {10, 10}.
  Span span_from(uint32_t start) const { return Span{start, std::max(start, prev_end_)}; }

  // Overwrites error_, so a later failure replaces an earlier one. Callers return at the first
  // false, which leaves the first error in place.
  bool fail_at(Span span, std::string detail, ErrorCategory category = ErrorCategory::SyntaxError) {
    error_ = Error(category, std::move(detail));
    error_.span = span;
    return false;
  }

  // Names and literals are quoted with their own text, so a message shows what was written; every
  // other kind uses its fixed description.
  std::string describe(const Token& t) const {
    switch (t.kind) {
      case TokenKind::Name:
      case TokenKind::String:
      case TokenKind::Integer:
      case TokenKind::Float: return "'" + std::string(t.text) + "'";
      default: return token_description(t.kind);
    }
  }

  // Points at the token that did not fit and names both what it is and what was expected.
  bool fail_unexpected(const char* expected) {
    const Token& t = peek();
    return fail_at(t.span, "unexpected " + describe(t) + ", expected " + expected);
  }

  // Consumes k when it is there; otherwise fails with k's description and leaves the token
  // unconsumed.
  bool expect(TokenKind k) {
    if (accept(k)) return true;
    return fail_unexpected(token_description(k));
  }

  bool expect_name(std::string_view name) {
    if (accept_name(name)) return true;
    std::string expected = "'" + std::string(name) + "'";
    // The buffer pointed to stays alive until fail_unexpected has copied it into the message.
    return fail_unexpected(expected.c_str());
  }

  // Refuses reserved words as names. The name returned views the source text, so it lives as long
  // as the source does.
  bool expect_identifier(std::string_view& name, Span* span = nullptr) {
    if (!at(TokenKind::Name) || is_reserved(look().text)) return fail_unexpected("a name");
    // next returns a copy; binding it to a const reference extends its lifetime, so t stays valid.
    const Token& t = next();
    name = t.text;
    if (span) *span = t.span;
    return true;
  }

  // ---- nesting bound

  struct DepthGuard {
    // Scoped, so every return path, including early failures, undoes the increment.
    explicit DepthGuard(Parser& p) : parser(p) { ++parser.depth_; }
    ~DepthGuard() { --parser.depth_; }
    Parser& parser;
  };

  // Adds to a body's steps the nodes made while it is parsed, less those of
  // the bodies nested in it.
  struct BodySteps {
    // Saves the outer count of nested nodes and resets it to 0, so that only the bodies nested
    // inside this one are counted while it is parsed.
    BodySteps(Parser& p, Body& b)
        : parser(p), body(b), first(p.arena_.count()), outer_nested(std::exchange(p.nested_nodes_, 0)) {}
    // Example: an outer body made 20 nodes, 10 of them inside a nested body. Its steps grow by 20
    // - 10 = 10, and the enclosing body sees its saved count plus 20 as nested. This runs on
    // failure too.
    ~BodySteps() {
      size_t made = parser.arena_.count() - first;
      body.steps += made - parser.nested_nodes_;
      parser.nested_nodes_ = outer_nested + made;
    }
    Parser& parser;
    Body& body;
    size_t first;
    size_t outer_nested;
  };

  // An expression takes a dozen frames a bracket, so a small thread's stack
  // can end well before the depth bound.
  bool check_depth() {
    // Each body, bracket, sign, `not` and `else` branch adds a level through DepthGuard, so the
    // bound covers both blocks and brackets.
    if (depth_ > kMaxNestingDepth)
      return fail_at(look().span, "nesting too deep: more than " + std::to_string(kMaxNestingDepth) +
                                      " levels of blocks and brackets");
    // The stack floor is taken when the parser is built; when the stack nears it, the parse fails
    // with an error instead of recursing further.
    if (zemlor::text::below_stack_floor(stack_floor_))
      return fail_at(look().span,
                     "nesting too deep: more levels of blocks and brackets than the stack of this thread can hold");
    return true;
  }

  // ---- statements

  // Parses statements until the end of the template (when `terminators` is
  // empty) or a block tag whose keyword is among them; on return the block's
  // opening delimiter and keyword are consumed and `terminator` is the
  // keyword.
  bool parse_body(Body& body, std::initializer_list<std::string_view> terminators,
                  std::string_view& terminator) {
    // The guard comes before check_depth, so the level being entered is the one that is checked.
    DepthGuard guard(*this);
    BodySteps steps(*this, body);
    if (!check_depth()) return false;
    while (true) {
      const Token& t = peek();
      switch (t.kind) {
        // t is a copy made by peek, so its text and span stay valid after next.
        case TokenKind::Data:
          next();
          append(body, arena_.make<DataStmt>(t.span, t.text));
          break;
        case TokenKind::VariableBegin: {
          next();
          // A print tag may hold a bare tuple, such as `{{ a, b }}`.
          Expr* e = parse_tuple();
          if (!e || !expect(TokenKind::VariableEnd)) return false;
          // The span runs from the opening delimiter through the closing one just consumed.
          append(body, arena_.make<PrintStmt>(span_from(t.span.start), e));
          break;
        }
        case TokenKind::BlockBegin: {
          // Looks at the keyword without consuming the delimiter, so a tag that is not a
          // terminator is still whole for parse_statement.
          const Token& keyword = peek(1);
          if (keyword.kind == TokenKind::Name) {
            for (std::string_view end : terminators) {
              // A terminator was found: the delimiter and the keyword are consumed, and the rest
              // of the tag, such as elif's condition or the closing delimiter, is left to the
              // caller.
              if (keyword.text == end) {
                next();
                next();
                terminator = keyword.text;
                return true;
              }
            }
          }
          // Consumes only the delimiter; parse_statement reads the keyword through peek.
          next();
          if (!parse_statement(t, body)) return false;
          break;
        }
        case TokenKind::End:
          // End is legitimate only at top level; inside a block it means the block was never
          // closed.
          if (terminators.size() == 0) return true;
          // The last terminator is the one that closes the block. Example: {"elif", "else",
          // "endif"} reports 'endif'.
          return fail_open_block(*(terminators.end() - 1));
        default:
          // A stray closing delimiter or operator outside any tag ends up here.
          return fail_unexpected("template data or a tag");
      }
    }
  }

  // Names the innermost block still open, with the line where its tag began, so that a missing end
  // tag can be found.
  bool fail_open_block(std::string_view expected_end) {
    std::string detail = "unexpected end of template, expected '" + std::string(expected_end) + "'";
    if (!open_blocks_.empty()) {
      const OpenBlock& open = open_blocks_.back();
      detail += " to close the '" + std::string(open.keyword) + "' block opened on line " +
                std::to_string(line_of(src_, open.start));
    }
    return fail_at(look().span, std::move(detail));
  }

  // Pushes a block while its tag and body are parsed and pops it on every exit, so open_blocks_
  // always lists the enclosing blocks, outermost first.
  struct OpenGuard {
    OpenGuard(Parser& p, std::string_view keyword, uint32_t start) : parser(p) {
      parser.open_blocks_.push_back(OpenBlock{keyword, start});
    }
    ~OpenGuard() { parser.open_blocks_.pop_back(); }
    Parser& parser;
  };

  // Dispatches on the keyword, leaving it unconsumed; each parse_* consumes the keyword itself.
  bool parse_statement(const Token& open, Body& body) {
    const Token& keyword = peek();
    if (keyword.kind != TokenKind::Name) return fail_unexpected("a statement keyword");
    std::string_view k = keyword.text;
    uint32_t start = open.span.start;
    if (k == "if") return parse_if(start, body);
    if (k == "for") return parse_for(start, body);
    if (k == "set") return parse_set(start, body);
    if (k == "with") return parse_with(start, body);
    if (k == "include") return parse_include(start, body);
    if (k == "import") return parse_import(start, body);
    if (k == "from") return parse_from_import(start, body);
    if (k == "macro") return parse_macro(start, body);
    if (k == "filter") return parse_filter_block(start, body);
    if (k == "call") return parse_call_block(start, body);
    if (k == "extends") return parse_extends(start, body);
    if (k == "block") return parse_block(start, body);
    if (k == "autoescape") return parse_autoescape(start, body);
    // End keywords that no enclosing body accepts at this point, such as endfor at top level, are
    // reported as unexpected rather than unknown.
    static const char* const kEndings[] = {"elif",      "else",     "endif",    "endfor",
                                           "endset",    "endwith",  "endmacro", "endraw",
                                           "endfilter", "endcall",  "endblock", "endautoescape"};
    for (const char* ending : kEndings)
      if (k == ending) return fail_at(keyword.span, "unexpected '" + std::string(k) + "'");
    return fail_at(keyword.span, "unknown tag '" + std::string(k) + "'");
  }

  bool parse_if(uint32_t start, Body& body) {
    next();  // if
    OpenGuard open(*this, "if", start);
    // The span starts empty and is set once, after the first condition's tag closes.
    auto* stmt = arena_.make<IfStmt>(Span{start, start});
    while (true) {
      Expr* cond = parse_expression();
      if (!cond || !expect(TokenKind::BlockEnd)) return false;
      // Only true on the first pass, so elif branches do not move the span.
      if (stmt->span.end == start) stmt->span = span_from(start);
      // The branch is appended before its body, and the body is then parsed straight into the last
      // element.
      append(stmt->branches, cond, Body());
      std::string_view end;
      if (!parse_body(stmt->branches.back().second, {"elif", "else", "endif"}, end)) return false;
      // The elif keyword is already consumed, so the loop reads its condition next.
      if (end == "elif") continue;
      if (end == "else") {
        if (!expect(TokenKind::BlockEnd)) return false;
        // After else, only endif may end the body, so end becomes "endif".
        if (!parse_body(stmt->otherwise, {"endif"}, end)) return false;
      }
      break;
    }
    // Closes the endif tag, whichever way the branches ended.
    if (!expect(TokenKind::BlockEnd)) return false;
    append(body, stmt);
    return true;
  }

  // A name, or names separated by commas (optionally in parentheses).
  Expr* parse_assign_target() {
    // Builds NameExpr nodes and notes each name as bound; the target forms are `a`, `a, b`, `(a,
    // b)` and `()`.
    uint32_t start = look().span.start;
    bool parenthesised = accept(TokenKind::LParen);
    std::vector<Expr*> names;
    do {
      // An empty `()`, or a trailing comma inside parentheses, ends the list.
      if (parenthesised && at(TokenKind::RParen)) break;
      std::string_view name;
      Span span;
      if (!expect_identifier(name, &span)) return nullptr;
      append(names, make_name(span, name));
      note_binding(name);
    } while (accept(TokenKind::Comma) && !at_name("in") && !at(TokenKind::Assign));
    if (parenthesised && !expect(TokenKind::RParen)) return nullptr;
    // Only a bare single name stays a NameExpr; `(a)` and `a,` become one-item tuples.
    if (names.size() == 1 && !parenthesised) return names[0];
    auto* tuple = arena_.make<ListExpr>(ExprKind::Tuple, span_from(start));
    tuple->items = std::move(names);
    return tuple;
  }

  bool parse_for(uint32_t start, Body& body) {
    next();  // for
    OpenGuard open(*this, "for", start);
    auto* stmt = arena_.make<ForStmt>(Span{start, start});
    // `loop` is bound inside the body, so reads of it must not skip the scopes.
    note_binding("loop");
    stmt->target = parse_assign_target();
    if (!stmt->target || !expect_name("in")) return false;
    // Conditional expressions are not allowed here, so an `if` after the iterable starts the
    // loop's filter instead.
    stmt->iterable = parse_tuple(/*allow_condition=*/false);
    if (!stmt->iterable) return false;
    if (accept_name("if")) {
      size_t first = arena_.count();
      stmt->condition = parse_expression();
      if (!stmt->condition) return false;
      // One step for the test itself plus its nodes. Example: `if x > 1` makes 3 nodes, giving 4
      // steps.
      stmt->condition_steps = 1 + (arena_.count() - first);
    }
    // Optional; absent means false.
    stmt->recursive = accept_name("recursive");
    if (!expect(TokenKind::BlockEnd)) return false;
    stmt->span = span_from(start);
    // Any read of `loop` in the body, nested loops included, raises loop_refs_.
    size_t loop_refs = loop_refs_;
    std::string_view end;
    // One step for each pass of the loop, before parse_body adds the body's own nodes.
    stmt->body.steps = 1;  // the pass
    if (!parse_body(stmt->body, {"else", "endfor"}, end)) return false;
    // Compared before the else body is parsed, so a read of `loop` only inside else does not
    // count.
    stmt->uses_loop = loop_refs_ != loop_refs;
    if (end == "else") {
      if (!expect(TokenKind::BlockEnd)) return false;
      if (!parse_body(stmt->otherwise, {"endfor"}, end)) return false;
    }
    if (!expect(TokenKind::BlockEnd)) return false;
    append(body, stmt);
    return true;
  }

  bool parse_set(uint32_t start, Body& body) {
    next();  // set
    // One name directly followed by the closing delimiter selects the block form `{% set x %}...{%
    // endset %}`.
    if (at(TokenKind::Name) && look(1).kind == TokenKind::BlockEnd) {
      std::string_view name;
      if (!expect_identifier(name)) return false;
      next();  // %}
      OpenGuard open(*this, "set", start);
      note_binding(name);
      auto* stmt = arena_.make<SetBlockStmt>(span_from(start), name);
      std::string_view end;
      if (!parse_body(stmt->body, {"endset"}, end) || !expect(TokenKind::BlockEnd)) return false;
      append(body, stmt);
      return true;
    }
    Expr* target = parse_assign_target();
    if (!target) return false;
    // `set ns.attr = value`: only one bare name may take a single attribute.
    if (target->kind == ExprKind::Name && accept(TokenKind::Dot)) {
      std::string_view attr;
      if (!expect_identifier(attr)) return false;
      target = arena_.make<AttrExpr>(span_from(target->span.start), target, attr);
    }
    if (!expect(TokenKind::Assign)) return false;
    Expr* value = parse_tuple();
    if (!value || !expect(TokenKind::BlockEnd)) return false;
    // The value may be a tuple, as in `set a, b = 1, 2`.
    append(body, arena_.make<SetStmt>(span_from(start), target, value));
    return true;
  }

  bool parse_with(uint32_t start, Body& body) {
    next();  // with
    OpenGuard open(*this, "with", start);
    auto* stmt = arena_.make<WithStmt>(Span{start, start});
    // No assignments is allowed: `{% with %}` just opens a scope.
    while (!at(TokenKind::BlockEnd)) {
      if (!stmt->assignments.empty() && !expect(TokenKind::Comma)) return false;
      Expr* target = parse_assign_target();
      if (!target || !expect(TokenKind::Assign)) return false;
      Expr* value = parse_expression();
      if (!value) return false;
      append(stmt->assignments, target, value);
    }
    // Consumes the closing delimiter that ended the loop.
    next();  // %}
    stmt->span = span_from(start);
    std::string_view end;
    if (!parse_body(stmt->body, {"endwith"}, end) || !expect(TokenKind::BlockEnd)) return false;
    append(body, stmt);
    return true;
  }

  // `with context` / `without context`, when present.
  bool parse_context_modifier(bool& with_context) {
    if ((at_name("with") || at_name("without")) && look(1).kind == TokenKind::Name &&
        look(1).text == "context") {
      // Reads the keyword from next's copy, then consumes `context`.
      with_context = next().text == "with";
      next();
    }
    return true;
  }

  bool parse_include(uint32_t start, Body& body) {
    next();  // include
    Expr* name = parse_expression();
    if (!name) return false;
    auto* stmt = arena_.make<IncludeStmt>(Span{start, start}, name);
    // Both words are checked before either is consumed, so `ignore` alone is left for the
    // following checks.
    if (at_name("ignore") && look(1).kind == TokenKind::Name && look(1).text == "missing") {
      next();
      next();
      stmt->ignore_missing = true;
    }
    parse_context_modifier(stmt->with_context);
    if (!expect(TokenKind::BlockEnd)) return false;
    stmt->span = span_from(start);
    append(body, stmt);
    return true;
  }

  bool parse_import(uint32_t start, Body& body) {
    next();  // import
    Expr* name = parse_expression();
    if (!name || !expect_name("as")) return false;
    std::string_view alias;
    if (!expect_identifier(alias)) return false;
    // The alias is what the template binds, so only the alias is noted.
    note_binding(alias);
    auto* stmt = arena_.make<ImportStmt>(Span{start, start}, name, alias);
    parse_context_modifier(stmt->with_context);
    if (!expect(TokenKind::BlockEnd)) return false;
    stmt->span = span_from(start);
    append(body, stmt);
    return true;
  }

  bool parse_from_import(uint32_t start, Body& body) {
    next();  // from
    Expr* name = parse_expression();
    if (!name || !expect_name("import")) return false;
    auto* stmt = arena_.make<FromImportStmt>(Span{start, start}, name);
    while (true) {
      // Checked only once a name has been read, so that a first name spelled `with` is still
      // imported.
      if ((at_name("with") || at_name("without")) && look(1).kind == TokenKind::Name &&
          look(1).text == "context" && !stmt->names.empty())
        break;
      ImportedName imported;
      if (!expect_identifier(imported.name, &imported.span)) return false;
      // Without `as`, an imported name binds under its own name.
      imported.alias = imported.name;
      if (accept_name("as") && !expect_identifier(imported.alias)) return false;
      note_binding(imported.alias);
      append(stmt->names, imported);
      if (!accept(TokenKind::Comma)) break;
    }
    parse_context_modifier(stmt->with_context);
    if (!expect(TokenKind::BlockEnd)) return false;
    stmt->span = span_from(start);
    append(body, stmt);
    return true;
  }

  bool parse_filter_block(uint32_t start, Body& body) {
    next();  // filter
    OpenGuard open(*this, "filter", start);
    auto* stmt = arena_.make<FilterBlockStmt>(Span{start, start});
    // A zero-width span at the first filter name, used as the start of every filter node in the
    // chain.
    Span here{look().span.start, look().span.start};
    // The block's rendered body enters the chain through a name that is bound for it; each filter
    // then wraps the previous node, so the first name listed is applied first.
    Expr* chain = make_name(here, kFilterBlockInput);
    note_binding(kFilterBlockInput);
    do {
      std::string_view name;
      Span name_span;
      if (!parse_callable_name(name, name_span)) return false;
      auto* filter = arena_.make<FilterExpr>(ExprKind::Filter, Span{here.start, here.start}, chain, name, name_span);
      if (at(TokenKind::LParen) && !parse_call_args(filter->args)) return false;
      // Resolved now against the environment; what is stored for an unknown name depends on
      // find_filter.
      filter->ref = env_.find_filter(name);
      filter->span = span_from(here.start);
      chain = filter;
    } while (accept(TokenKind::Pipe));
    stmt->chain = chain;
    if (!expect(TokenKind::BlockEnd)) return false;
    stmt->span = span_from(start);
    std::string_view end;
    if (!parse_body(stmt->body, {"endfilter"}, end) || !expect(TokenKind::BlockEnd)) return false;
    append(body, stmt);
    return true;
  }

  bool parse_macro(uint32_t start, Body& body) {
    next();  // macro
    std::string_view name;
    if (!expect_identifier(name)) return false;
    OpenGuard open(*this, "macro", start);
    // The macro's name and `caller` are bound, so reads of them consult the scopes.
    note_binding(name);
    note_binding("caller");
    auto* stmt = arena_.make<MacroStmt>(Span{start, start}, name);
    if (!expect(TokenKind::LParen) || !parse_macro_params(stmt)) return false;
    if (!expect(TokenKind::BlockEnd)) return false;
    stmt->span = span_from(start);
    // Any read of `caller` while the body is parsed raises caller_refs_.
    size_t callers = caller_refs_;
    std::string_view end;
    if (!parse_macro_body(stmt, "endmacro", end)) return false;
    stmt->uses_caller = caller_refs_ != callers;
    // An endmacro may repeat the macro's name; any other name is left in place and fails the
    // delimiter check that follows.
    if (at(TokenKind::Name) && look().text == name) next();  // {% endmacro name %}
    if (!expect(TokenKind::BlockEnd)) return false;
    append(body, stmt);
    return true;
  }

  // The body of a macro or a call block, noting which of the implicit
  // variables it reads.
  bool parse_macro_body(MacroStmt* stmt, std::string_view ending, std::string_view& end) {
    // `varargs` and `kwargs` are bound inside every macro and call body.
    note_binding("varargs");
    note_binding("kwargs");
    // Reference counts taken before the body, compared after it to set the uses_ flags.
    size_t varargs = varargs_refs_, kwargs = kwargs_refs_;
    if (!parse_body(stmt->body, {ending}, end)) return false;
    stmt->uses_varargs = varargs_refs_ != varargs;
    stmt->uses_kwargs = kwargs_refs_ != kwargs;
    return true;
  }

  // `name, name=default, ...)` after the opening parenthesis. The defaults
  // are evaluated on every call that leaves them out: the body's steps
  // count them.
  bool parse_macro_params(MacroStmt* stmt) {
    // Arena count before the parameters; the nodes of their defaults are added to the body's
    // steps.
    size_t first = arena_.count();
    SeenNames names;
    while (!at(TokenKind::RParen)) {
      if (!stmt->params.empty() && !expect(TokenKind::Comma)) return false;
      // Allows a trailing comma, as in `(a, b,)`.
      if (at(TokenKind::RParen)) break;
      MacroParam param{};
      Span span;
      if (!expect_identifier(param.name, &span)) return false;
      // A name given twice is refused at the second one.
      if (!names.add(param.name))
        return fail_at(span, "duplicate argument '" + std::string(param.name) + "' in macro");
      if (accept(TokenKind::Assign)) {
        param.default_value = parse_expression();
        if (!param.default_value) return false;
      } else if (!stmt->params.empty() && stmt->params.back().default_value) {
        return fail_at(span, "non-default argument follows default argument");
      }
      note_binding(param.name);
      append(stmt->params, param);
    }
    next();  // )
    // Example: `(a, b=x+1)` makes 3 default nodes, so each call starts at 3 steps before the
    // body's own are added.
    stmt->body.steps += arena_.count() - first;
    return true;
  }

  bool parse_call_block(uint32_t start, Body& body) {
    next();  // call
    OpenGuard open(*this, "call", start);
    // The call block's body becomes a macro named `caller`, which the called macro may invoke.
    auto* caller = arena_.make<MacroStmt>(Span{start, start}, "caller");
    // Optional caller parameters, as in `{% call(item) list(items) %}`.
    if (accept(TokenKind::LParen) && !parse_macro_params(caller)) return false;
    Expr* call = parse_expression();
    if (!call) return false;
    // Only a function or method call can receive a caller body.
    if (call->kind != ExprKind::Call && call->kind != ExprKind::MethodCall)
      return fail_at(call->span, "a call block needs a call, such as 'macro_name()'");
    if (!expect(TokenKind::BlockEnd)) return false;
    auto* stmt = arena_.make<CallBlockStmt>(span_from(start), call, caller);
    // The caller takes the span of the whole opening tag.
    caller->span = stmt->span;
    std::string_view end;
    if (!parse_macro_body(caller, "endcall", end) || !expect(TokenKind::BlockEnd)) return false;
    append(body, stmt);
    return true;
  }

  // Only `if` blocks may surround an `extends`: it decides the whole
  // template's output, which a loop or a macro cannot.
  bool parse_extends(uint32_t start, Body& body) {
    const Token& keyword = next();  // extends
    // Any enclosing block other than `if`, even when it is nested within `if` blocks, refuses the
    // tag.
    for (const OpenBlock& open : open_blocks_)
      if (open.keyword != "if")
        return fail_at(keyword.span, "'extends' inside a '" + std::string(open.keyword) + "' block");
    Expr* name = parse_expression();
    if (!name || !expect(TokenKind::BlockEnd)) return false;
    append(body, arena_.make<ExtendsStmt>(span_from(start), name));
    return true;
  }

  bool parse_block(uint32_t start, Body& body) {
    next();  // block
    std::string_view name;
    Span name_span;
    if (!expect_identifier(name, &name_span)) return false;
    // Block names are unique across the whole template, not just within one nesting level.
    if (!block_names_.insert(name).second)
      return fail_at(name_span, "block '" + std::string(name) + "' defined twice");
    // Counted as one node of the hashed set of names.
    entry_bytes_ += kSetEntryBytes;
    OpenGuard open(*this, "block", start);
    auto* stmt = arena_.make<BlockStmt>(Span{start, start}, name);
    // `scoped` and `required` may come in any order; repeating one is accepted.
    while (at(TokenKind::Name)) {
      if (accept_name("scoped")) {
        stmt->scoped = true;
      } else if (accept_name("required")) {
        stmt->required = true;
      } else {
        break;
      }
    }
    if (!expect(TokenKind::BlockEnd)) return false;
    stmt->span = span_from(start);
    // Registered before its body is parsed, so nested blocks follow their parent in blocks_.
    append(blocks_, stmt);
    std::string_view end;
    if (!parse_body(stmt->body, {"endblock"}, end)) return false;
    // An optional name after endblock must match the block it closes.
    if (at(TokenKind::Name)) {  // {% endblock name %}
      if (look().text != name)
        return fail_at(look().span, "'endblock " + std::string(look().text) + "' closes block '" +
                                        std::string(name) + "'");
      next();
    }
    if (!expect(TokenKind::BlockEnd)) return false;
    append(body, stmt);
    return true;
  }

  bool parse_autoescape(uint32_t start, Body& body) {
    next();  // autoescape
    OpenGuard open(*this, "autoescape", start);
    Expr* enabled = parse_expression();
    if (!enabled || !expect(TokenKind::BlockEnd)) return false;
    auto* stmt = arena_.make<AutoescapeStmt>(span_from(start), enabled);
    std::string_view end;
    if (!parse_body(stmt->body, {"endautoescape"}, end) || !expect(TokenKind::BlockEnd)) return false;
    append(body, stmt);
    return true;
  }

  // ---- expressions

  // An expression, or several separated by commas as a tuple.
  Expr* parse_tuple(bool allow_condition = true) {
    uint32_t start = look().span.start;
    // allow_condition is false for a for loop's iterable, so that `if` begins the loop's filter
    // rather than a conditional.
    Expr* first = allow_condition ? parse_expression() : parse_or();
    if (!first || !at(TokenKind::Comma)) return first;
    auto* tuple = arena_.make<ListExpr>(ExprKind::Tuple, Span{start, start});
    append(tuple->items, first);
    while (accept(TokenKind::Comma)) {
      // A trailing comma before the closing delimiter or before `if` ends the tuple, as in `{{ a,
      // }}`.
      if (at(TokenKind::VariableEnd) || at(TokenKind::BlockEnd) || at_name("if")) break;
      Expr* item = allow_condition ? parse_expression() : parse_or();
      if (!item) return nullptr;
      append(tuple->items, item);
    }
    tuple->span = span_from(start);
    return tuple;
  }

  // `a if c else b`. The else branch recurses, so `a if x else b if y else c` nests to the right;
  // without else, `otherwise` stays null.
  Expr* parse_expression() {
    uint32_t start = look().span.start;
    Expr* then = parse_or();
    if (!then) return nullptr;
    while (accept_name("if")) {
      Expr* cond = parse_or();
      if (!cond) return nullptr;
      Expr* otherwise = nullptr;
      if (accept_name("else")) {
        // Each else branch is a new level of recursion, so it is counted and checked.
        DepthGuard guard(*this);
        if (!check_depth()) return nullptr;
        otherwise = parse_expression();
        if (!otherwise) return nullptr;
      }
      then = arena_.make<CondExpr>(span_from(start), then, cond, otherwise);
    }
    return then;
  }

  Expr* parse_or() {
    uint32_t start = look().span.start;
    Expr* left = parse_and();
    while (left && accept_name("or")) {
      Expr* right = parse_and();
      if (!right) return nullptr;
      // The node's kind marks it as `or`; operands chain to the left: `a or b or c` is (a or b) or
      // c.
      left = arena_.make<BinaryExpr>(ExprKind::Or, span_from(start), BinaryOp::Add, left, right);
    }
    return left;
  }

  Expr* parse_and() {
    uint32_t start = look().span.start;
    Expr* left = parse_not();
    while (left && accept_name("and")) {
      Expr* right = parse_not();
      if (!right) return nullptr;
      left = arena_.make<BinaryExpr>(ExprKind::And, span_from(start), BinaryOp::Add, left, right);
    }
    return left;
  }

  Expr* parse_not() {
    // `not` recurses for `not not x`, and binds more loosely than comparisons: `not a == b` is not
    // (a == b).
    if (at_name("not")) {
      DepthGuard guard(*this);
      if (!check_depth()) return nullptr;
      uint32_t start = next().span.start;
      Expr* operand = parse_not();
      if (!operand) return nullptr;
      return arena_.make<UnaryExpr>(span_from(start), UnaryOp::Not, operand);
    }
    return parse_compare();
  }

  // Leaves op untouched when the token is not a comparison.
  bool compare_op(CompareOp& op) {
    switch (look().kind) {
      case TokenKind::Eq: op = CompareOp::Eq; return true;
      case TokenKind::Ne: op = CompareOp::Ne; return true;
      case TokenKind::Lt: op = CompareOp::Lt; return true;
      case TokenKind::Le: op = CompareOp::Le; return true;
      case TokenKind::Gt: op = CompareOp::Gt; return true;
      case TokenKind::Ge: op = CompareOp::Ge; return true;
      default: return false;
    }
  }

  // Comparisons chain into one CompareExpr: `a < b <= c` keeps a, then (Lt, b) and (Le, c).
  Expr* parse_compare() {
    uint32_t start = look().span.start;
    Expr* left = parse_math1();
    if (!left) return nullptr;
    CompareExpr* chain = nullptr;
    while (true) {
      CompareOp op;
      if (compare_op(op)) {
        next();
        Expr* right = parse_math1();
        if (!right) return nullptr;
        if (!chain) chain = arena_.make<CompareExpr>(Span{start, start}, left);
        append(chain->rest, op, right);
        chain->span = span_from(start);
        continue;
      }
      // `not in` needs two tokens; a lone `not` here ends the comparison.
      bool negated = at_name("not") && look(1).kind == TokenKind::Name && look(1).text == "in";
      if (negated || at_name("in")) {
        // `in` closes an open chain and takes it as its left side: `a < b in c` is (a < b) in c; a
        // comparison after it starts a new chain.
        if (chain) left = chain, chain = nullptr;
        next();
        if (negated) next();
        Expr* right = parse_math1();
        if (!right) return nullptr;
        left = arena_.make<BinaryExpr>(ExprKind::Binary, span_from(start),
                                       negated ? BinaryOp::NotIn : BinaryOp::In, left, right);
        continue;
      }
      break;
    }
    return chain ? chain : left;
  }

  Expr* parse_math1() {
    uint32_t start = look().span.start;
    Expr* left = parse_concat();
    // Left-associative: `a - b + c` is (a - b) + c.
    while (left && (at(TokenKind::Plus) || at(TokenKind::Minus))) {
      BinaryOp op = next().kind == TokenKind::Plus ? BinaryOp::Add : BinaryOp::Sub;
      Expr* right = parse_concat();
      if (!right) return nullptr;
      left = arena_.make<BinaryExpr>(ExprKind::Binary, span_from(start), op, left, right);
    }
    return left;
  }

  // `~` binds tighter than + and - but looser than * and /. Its operands form one flat list: `a ~
  // b * c ~ d` has three items.
  Expr* parse_concat() {
    uint32_t start = look().span.start;
    Expr* first = parse_math2();
    if (!first || !at(TokenKind::Tilde)) return first;
    auto* concat = arena_.make<ListExpr>(ExprKind::Concat, Span{start, start});
    append(concat->items, first);
    while (accept(TokenKind::Tilde)) {
      Expr* next_operand = parse_math2();
      if (!next_operand) return nullptr;
      append(concat->items, next_operand);
    }
    concat->span = span_from(start);
    return concat;
  }

  // Left-associative: `a / b * c` is (a / b) * c.
  Expr* parse_math2() {
    uint32_t start = look().span.start;
    Expr* left = parse_pow();
    while (left) {
      BinaryOp op;
      switch (look().kind) {
        case TokenKind::Star: op = BinaryOp::Mul; break;
        case TokenKind::Slash: op = BinaryOp::Div; break;
        case TokenKind::FloorDiv: op = BinaryOp::FloorDiv; break;
        case TokenKind::Percent: op = BinaryOp::Mod; break;
        default: return left;
      }
      next();
      Expr* right = parse_pow();
      if (!right) return nullptr;
      left = arena_.make<BinaryExpr>(ExprKind::Binary, span_from(start), op, left, right);
    }
    return left;
  }

  // Also left-associative: `2 ** 3 ** 2` is (2 ** 3) ** 2 = 64. Each operand may carry filters and
  // tests.
  Expr* parse_pow() {
    uint32_t start = look().span.start;
    Expr* left = parse_unary(true);
    while (left && accept(TokenKind::Power)) {
      Expr* right = parse_unary(true);
      if (!right) return nullptr;
      left = arena_.make<BinaryExpr>(ExprKind::Binary, span_from(start), BinaryOp::Pow, left, right);
    }
    return left;
  }

  // with_filters is false for the operand of a sign, so filters apply to the signed value:
  // `-x|abs` is abs(-x).
  Expr* parse_unary(bool with_filters) {
    uint32_t start = look().span.start;
    Expr* node;
    if (at(TokenKind::Minus) || at(TokenKind::Plus)) {
      DepthGuard guard(*this);
      if (!check_depth()) return nullptr;
      UnaryOp op = next().kind == TokenKind::Minus ? UnaryOp::Neg : UnaryOp::Pos;
      Expr* operand = parse_unary(false);
      if (!operand) return nullptr;
      node = arena_.make<UnaryExpr>(span_from(start), op, operand);
    } else {
      node = parse_primary();
      // Attributes, subscripts and calls attach to the primary before any sign or filter.
      if (node) node = parse_postfix(node, start);
    }
    if (node && with_filters) node = parse_filters_and_tests(node, start);
    return node;
  }

  Expr* parse_primary() {
    const Token& t = peek();
    switch (t.kind) {
      case TokenKind::Name: {
        std::string_view n = t.text;
        // The comma operator consumes the token and then builds the constant; t is a copy, so it
        // is still valid.
        if (n == "true" || n == "True") return next(), make_const(t.span, Value::boolean(true));
        if (n == "false" || n == "False") return next(), make_const(t.span, Value::boolean(false));
        if (n == "none" || n == "None") return next(), make_const(t.span, Value::none());
        // A reserved word cannot start an operand, so an expression such as `{{ and }}` fails
        // here.
        if (is_reserved(n)) {
          fail_unexpected("an expression");
          return nullptr;
        }
        next();
        // A NameExpr is made for each occurrence of a name, not once per distinct name.
        note_name(n);
        return make_name(t.span, n);
      }
      case TokenKind::String: return parse_strings();
      case TokenKind::Integer: return parse_integer();
      case TokenKind::Float: return parse_float();
      case TokenKind::LParen: return parse_parenthesised();
      case TokenKind::LBracket: return parse_list();
      case TokenKind::LBrace: return parse_dict();
      default:
        fail_unexpected("an expression");
        return nullptr;
    }
  }

  // These counters only grow, and callers compare them before and after a body.
  void note_name(std::string_view n) {
    if (n == "loop") ++loop_refs_;
    else if (n == "varargs") ++varargs_refs_;
    else if (n == "kwargs") ++kwargs_refs_;
    else if (n == "caller") ++caller_refs_;
  }

  Expr* make_const(Span span, Value v) { return arena_.make<ConstExpr>(span, std::move(v)); }

  // Slots are numbered from 0 in the order names are made, binding targets included.
  NameExpr* make_name(Span span, std::string_view name) {
    NameExpr* n = arena_.make<NameExpr>(span, name, name_slots_++);
    append(names_, n);
    return n;
  }

  // Every name a statement of this template (or the renderer on its behalf)
  // may bind, so that lookups of the other names can skip the scopes.
  void note_binding(std::string_view name) { append(bound_names_, name); }

  // Sorted once so that each name is found by binary search; repeated entries do not matter. A
  // name no statement binds is marked not bindable.
  void mark_bindable_names() {
    std::sort(bound_names_.begin(), bound_names_.end());
    for (NameExpr* n : names_) n->bindable = std::binary_search(bound_names_.begin(), bound_names_.end(), n->name);
  }

  // Adjacent string literals join into one.
  Expr* parse_strings() {
    // Adjacent literals join: `"a" 'b'` gives one constant "ab".
    uint32_t start = look().span.start;
    std::string value;
    while (at(TokenKind::String)) {
      const Token& t = next();
      // A literal's text is no longer than its token: counted before it is made.
      entry_bytes_ += t.text.size();
      // Checked for each literal, because pull checks only every 16th token and a single literal
      // can be long.
      if (tree_bytes() > options_.size_limit) {
        fail_with(too_large());
        // Points at the literal that passed the limit, not at the last token pulled.
        error_.span = t.span;
        return nullptr;
      }
      // Decodes onto the end of value, so the parts join in order.
      if (!decode_string(t, value)) return nullptr;
    }
    return make_const(span_from(start), Value::string(std::move(value)));
  }

  // On entry, i is just past the escape letter and i - 2 is the backslash. Example: `\x41` reads
  // two digits, giving cp = 4*16 + 1 = 65, then advances i by 2.
  bool hex_escape(const Token& t, std::string_view body, size_t& i, size_t digits, std::string& out) {
    // Too few digits left: the message shows the escape from its backslash to the end of the
    // literal.
    if (i + digits > body.size()) return bad_escape(t, body.substr(i - 2));
    uint32_t cp = 0;
    for (size_t k = 0; k < digits; ++k) {
      char c = body[i + k];
      int d = (c >= '0' && c <= '9') ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return bad_escape(t, body.substr(i - 2, digits + 2));
      cp = cp * 16 + static_cast<uint32_t>(d);
    }
    // Values past the Unicode range, and surrogate code points, cannot be encoded as UTF-8 and are
    // refused.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return bad_escape(t, body.substr(i - 2, digits + 2));
    utf8::append(out, cp);
    i += digits;
    return true;
  }

  // Uses its own error category, so callers can tell a bad escape from other syntax errors.
  bool bad_escape(const Token& t, std::string_view escape) {
    return fail_at(t.span, "bad string escape '" + std::string(escape) + "'", ErrorCategory::BadStringEscape);
  }

  // The token text includes its quotes; body is what lies between them.
  bool decode_string(const Token& t, std::string& out) {
    std::string_view body = t.text.substr(1, t.text.size() - 2);
    for (size_t i = 0; i < body.size();) {
      char c = body[i++];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      char e = body[i++];
      switch (e) {
        case '\\': out.push_back('\\'); break;
        case '\'': out.push_back('\''); break;
        case '"': out.push_back('"'); break;
        case 'a': out.push_back('\a'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'v': out.push_back('\v'); break;
        // A backslash followed by a newline adds nothing to the value.
        case '\n': break;  // a backslash at a line end continues the line
        case 'x': if (!hex_escape(t, body, i, 2, out)) return false; break;
        case 'u': if (!hex_escape(t, body, i, 4, out)) return false; break;
        case 'U': if (!hex_escape(t, body, i, 8, out)) return false; break;
        // Named characters are not supported and are always refused.
        case 'N': return bad_escape(t, "\\N");
        default:
          // Up to three octal digits: `\101` gives 1*64 + 0*8 + 1 = 65, and `\377` gives 255,
          // which takes two bytes in UTF-8. A `\8` is not octal and is kept as written.
          if (e >= '0' && e <= '7') {
            uint32_t cp = static_cast<uint32_t>(e - '0');
            for (int k = 0; k < 2 && i < body.size() && body[i] >= '0' && body[i] <= '7'; ++k)
              cp = cp * 8 + static_cast<uint32_t>(body[i++] - '0');
            utf8::append(out, cp);
          } else {
            // Unknown escapes stay as written, backslash included.
            out.push_back('\\');
            // Keeps the character after the backslash as well: `\q` stays two characters.
            out.push_back(e);
          }
      }
    }
    return true;
  }

  Expr* parse_integer() {
    const Token& t = next();
    // A failure reported here covers text that is malformed or does not fit in int64, as the
    // message says.
    std::optional<int64_t> v = text::parse_int(t.text, 0);
    if (!v) {
      fail_at(t.span, "integer literal " + std::string(t.text) + " is out of range or malformed");
      return nullptr;
    }
    return make_const(t.span, Value::integer(*v));
  }

  Expr* parse_float() {
    const Token& t = next();
    std::optional<double> v = text::parse_float(t.text);
    if (!v) {
      fail_at(t.span, "malformed float literal " + std::string(t.text));
      return nullptr;
    }
    return make_const(t.span, Value::number(*v));
  }

  // `()` is an empty tuple, `(x)` is just x, and `(x,)` or `(x, y)` is a tuple.
  Expr* parse_parenthesised() {
    DepthGuard guard(*this);
    if (!check_depth()) return nullptr;
    uint32_t start = next().span.start;  // (
    if (accept(TokenKind::RParen)) return arena_.make<ListExpr>(ExprKind::Tuple, span_from(start));
    Expr* first = parse_expression();
    if (!first) return nullptr;
    if (accept(TokenKind::RParen)) return first;
    auto* tuple = arena_.make<ListExpr>(ExprKind::Tuple, Span{start, start});
    append(tuple->items, first);
    while (accept(TokenKind::Comma)) {
      // A trailing comma before the closing parenthesis is allowed.
      if (at(TokenKind::RParen)) break;
      Expr* item = parse_expression();
      if (!item) return nullptr;
      append(tuple->items, item);
    }
    if (!expect(TokenKind::RParen)) return nullptr;
    tuple->span = span_from(start);
    return tuple;
  }

  Expr* parse_list() {
    DepthGuard guard(*this);
    if (!check_depth()) return nullptr;
    uint32_t start = next().span.start;  // [
    auto* list = arena_.make<ListExpr>(ExprKind::List, Span{start, start});
    while (!at(TokenKind::RBracket)) {
      // Items after the first need a comma; a trailing comma is allowed.
      if (!list->items.empty() && !expect(TokenKind::Comma)) return nullptr;
      if (at(TokenKind::RBracket)) break;
      Expr* item = parse_expression();
      if (!item) return nullptr;
      append(list->items, item);
    }
    // The loop ends only on the closing bracket, so this consumes it.
    next();  // ]
    list->span = span_from(start);
    return list;
  }

  Expr* parse_dict() {
    DepthGuard guard(*this);
    if (!check_depth()) return nullptr;
    uint32_t start = next().span.start;  // {
    auto* dict = arena_.make<DictExpr>(Span{start, start});
    while (!at(TokenKind::RBrace)) {
      if (!dict->items.empty() && !expect(TokenKind::Comma)) return nullptr;
      if (at(TokenKind::RBrace)) break;
      Expr* key = parse_expression();
      if (!key || !expect(TokenKind::Colon)) return nullptr;
      Expr* value = parse_expression();
      if (!value) return nullptr;
      // Keys are expressions, kept in source order; repeated keys are not checked here.
      append(dict->items, key, value);
    }
    next();  // }
    dict->span = span_from(start);
    return dict;
  }

  Expr* parse_postfix(Expr* node, uint32_t start) {
    while (node) {
      if (at(TokenKind::Dot)) {
        next();
        const Token& t = peek();
        // `x.0` is an index, the same as `x[0]`.
        if (t.kind == TokenKind::Integer) {
          Expr* index = parse_integer();
          if (!index) return nullptr;
          node = arena_.make<ItemExpr>(span_from(start), node, index);
          continue;
        }
        if (t.kind != TokenKind::Name) {
          fail_unexpected("an attribute name");
          return nullptr;
        }
        next();
        // A name followed by `(` makes a method call, not an attribute read followed by a call.
        if (at(TokenKind::LParen)) {
          auto* call = arena_.make<MethodCallExpr>(Span{start, start}, node, t.text);
          if (!parse_call_args(call->args)) return nullptr;
          call->span = span_from(start);
          node = call;
        } else {
          node = arena_.make<AttrExpr>(span_from(start), node, t.text);
        }
      } else if (at(TokenKind::LBracket)) {
        node = parse_subscript(node, start);
      } else if (at(TokenKind::LParen)) {
        // A call on any postfix result, as in `f()()`.
        auto* call = arena_.make<CallExpr>(Span{start, start}, node);
        if (!parse_call_args(call->args)) return nullptr;
        call->span = span_from(start);
        node = call;
      } else {
        break;
      }
    }
    return node;
  }

  // Forms: `x[i]`, `x[a:]`, `x[:b]`, `x[a:b:c]` and `x[::s]`; any part left out stays null.
  Expr* parse_subscript(Expr* object, uint32_t start) {
    DepthGuard guard(*this);
    if (!check_depth()) return nullptr;
    next();  // [
    Expr* first = nullptr;
    if (!at(TokenKind::Colon)) {
      first = parse_expression();
      if (!first) return nullptr;
    }
    if (!at(TokenKind::Colon)) {
      if (!expect(TokenKind::RBracket)) return nullptr;
      return arena_.make<ItemExpr>(span_from(start), object, first);
    }
    auto* slice = arena_.make<SliceExpr>(Span{start, start}, object);
    slice->start = first;
    next();  // :
    if (!at(TokenKind::Colon) && !at(TokenKind::RBracket)) {
      slice->stop = parse_expression();
      if (!slice->stop) return nullptr;
    }
    // The second colon is optional; `x[a:b:]` has no step.
    if (accept(TokenKind::Colon) && !at(TokenKind::RBracket)) {
      slice->step = parse_expression();
      if (!slice->step) return nullptr;
    }
    if (!expect(TokenKind::RBracket)) return nullptr;
    slice->span = span_from(start);
    return slice;
  }

  bool parse_call_args(Args& args) {
    DepthGuard guard(*this);
    if (!check_depth()) return false;
    next();  // (
    SeenNames keywords;
    while (!at(TokenKind::RParen)) {
      if ((!args.positional.empty() || !args.keywords.empty()) && !expect(TokenKind::Comma)) return false;
      if (at(TokenKind::RParen)) break;
      // A name directly followed by `=` is a keyword argument, which needs a two-token lookahead.
      if (at(TokenKind::Name) && look(1).kind == TokenKind::Assign) {
        // A copy, because the name is used again after more tokens are lexed.
        Token name = next();
        next();  // =
        if (!keywords.add(name.text))
          return fail_at(name.span, "keyword argument '" + std::string(name.text) + "' repeated");
        Expr* value = parse_expression();
        if (!value) return false;
        append(args.keywords, KeywordExpr{name.text, value});
        continue;
      }
      // Positional arguments may not follow keyword ones: `f(a=1, b)` fails at b.
      if (!args.keywords.empty())
        return fail_at(look().span, "positional argument follows keyword argument");
      Expr* value = parse_expression();
      if (!value) return false;
      append(args.positional, value);
    }
    next();  // )
    return true;
  }

  // A filter or test name: a name, or dotted names.
  bool parse_callable_name(std::string_view& name, Span& span) {
    // The name is the source text from the first part to the last: `my.filter` yields "my.filter".
    if (!at(TokenKind::Name)) return fail_unexpected("a name");
    const Token& first = next();
    span = first.span;
    // A dot counts only when a name follows it.
    while (at(TokenKind::Dot) && look(1).kind == TokenKind::Name) {
      next();
      span.end = next().span.end;
    }
    name = src_.substr(span.start, span.end - span.start);
    return true;
  }

  // Filters and tests apply from left to right: `x|a|b` is b(a(x)), and each node's span starts at
  // the operand.
  Expr* parse_filters_and_tests(Expr* node, uint32_t start) {
    while (node) {
      if (at(TokenKind::Pipe)) {
        next();
        std::string_view name;
        Span name_span;
        if (!parse_callable_name(name, name_span)) return nullptr;
        auto* filter = arena_.make<FilterExpr>(ExprKind::Filter, Span{start, start}, node, name, name_span);
        if (at(TokenKind::LParen) && !parse_call_args(filter->args)) return nullptr;
        filter->ref = env_.find_filter(name);
        filter->span = span_from(start);
        node = filter;
      } else if (at_name("is")) {
        next();
        // `is not` sets negated on the same test node rather than wrapping it in a `not` node.
        bool negated = accept_name("not");
        std::string_view name;
        Span name_span;
        if (!parse_callable_name(name, name_span)) return nullptr;
        auto* test = arena_.make<FilterExpr>(ExprKind::Test, Span{start, start}, node, name, name_span);
        test->negated = negated;
        if (at(TokenKind::LParen)) {
          if (!parse_call_args(test->args)) return nullptr;
        } else if (starts_test_argument()) {
          // A bare argument is only a primary with its postfixes: `x is divisibleby 3 + 1` is (x
          // is divisibleby 3) + 1.
          uint32_t arg_start = look().span.start;
          Expr* arg = parse_primary();
          if (arg) arg = parse_postfix(arg, arg_start);
          if (!arg) return nullptr;
          append(test->args.positional, arg);
        }
        test->ref = env_.find_test(name);
        test->span = span_from(start);
        node = test;
      } else {
        break;
      }
    }
    return node;
  }

  // `x is divisibleby 3`: a test takes one argument without parentheses.
  bool starts_test_argument() {
    // Parentheses are handled as call arguments, and signs do not start a bare argument, so `x is
    // odd - 1` subtracts from the test's result.
    const Token& t = peek();
    switch (t.kind) {
      case TokenKind::Name: return !is_reserved(t.text);
      case TokenKind::String:
      case TokenKind::Integer:
      case TokenKind::Float:
      case TokenKind::LBracket:
      case TokenKind::LBrace: return true;
      default: return false;
    }
  }

  std::string_view src_;
  Lexer lexer_;
  // The window holds at most two tokens; look's ahead must stay below this.
  static constexpr size_t kWindow = 2;
  Token window_[kWindow] = {};
  // Ring index of the next token to consume.
  size_t window_first_ = 0;
  // How many lexed tokens are waiting in the window, between 0 and kWindow.
  size_t window_count_ = 0;
  // Once set, it is never set back to None; pull then yields only End.
  Cut cut_ = Cut::None;
  // Tokens left until the next size and stop check.
  uint32_t tokens_to_check_ = kTokensPerCheck;
  // The error for TooLarge or Interrupted; a lexer fault's error stays in the lexer.
  Error cut_error_;
  const detail::EnvironmentState& env_;
  const CompileOptions& options_;
  const std::optional<size_t> loaded_bytes_;  // of the templates a render loaded before this one
  base::StopPoll poll_;
  Arena& arena_;
  Error& error_;
  size_t entry_bytes_ = 0;  // of the lists of the tree and the texts of its literals
  // End offset of the last consumed token; 0 before any token.
  uint32_t prev_end_ = 0;
  // Current nesting level, maintained by DepthGuard.
  uint32_t depth_ = 0;
  // Taken when the parser is built, on the thread that parses.
  const uintptr_t stack_floor_ = zemlor::text::stack_floor();
  size_t nested_nodes_ = 0;  // made in the bodies nested in the one being parsed
  // The enclosing blocks, innermost last, maintained by OpenGuard.
  std::vector<OpenBlock> open_blocks_;
  // Reads of `loop`, `varargs`, `kwargs` and `caller`, counted by note_name.
  size_t loop_refs_ = 0;
  size_t varargs_refs_ = 0;
  size_t kwargs_refs_ = 0;
  size_t caller_refs_ = 0;
  // The next slot index to give a NameExpr.
  uint32_t name_slots_ = 0;
  // Every name node made, marked by mark_bindable_names at the end.
  std::vector<NameExpr*> names_;
  // Unsorted until mark_bindable_names sorts it.
  std::vector<std::string_view> bound_names_;
  // The block statements in the order their tags open.
  std::vector<const BlockStmt*> blocks_;
  std::unordered_set<std::string_view> block_names_;  // of blocks_
};

}  // namespace

// Parses into tmpl.arena and tmpl.body, and fills tmpl's name slots, blocks and byte count even
// when the parse fails.
bool parse_template(std::string_view source, size_t length, const detail::EnvironmentState& env,
                    const CompileOptions& options, std::optional<size_t> loaded_bytes,
                    detail::CompiledTemplate& tmpl, Error& error) {
  Parser parser(source, length, env, options, loaded_bytes, tmpl.arena, error);
  bool ok = parser.parse(tmpl.body);
  tmpl.name_slots = parser.name_slots();
  tmpl.blocks = std::move(parser.blocks());
  // Subtracts what earlier templates of the render took, leaving this template's own tree and
  // literals.
  tmpl.bytes = parser.tree_bytes() - loaded_bytes.value_or(0);
  return ok;
}

}  // namespace zemlor::template_engine

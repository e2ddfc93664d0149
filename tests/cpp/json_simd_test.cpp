// The scanner's byte-class kernels and its quick check of skipped values:
// every kernel form gives the portable form's answers, at every offset
// within a block and up to the last byte of the buffer, and the quick check
// accepts only what the token-by-token reader accepts.
//
// Buffers are exact-size heap copies, so a sanitizer build sees any read
// past their end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/json/internal/skip.h"
#include "core/json/reader.h"
#include "core/json/simd.h"
#include "core/unicode/utf8.h"

namespace zemlor::json {
namespace {

using simd::Level;

std::vector<Level> levels() {
  std::vector<Level> out;
  for (Level l : {Level::Scalar, Level::Sse2, Level::Avx2, Level::Avx512})
    if (simd::supported(l)) out.push_back(l);
  return out;
}

const char* level_name(Level l) {
  switch (l) {
    case Level::Scalar: return "scalar";
    case Level::Sse2: return "sse2";
    case Level::Avx2: return "avx2";
    case Level::Avx512: return "avx512";
  }
  return "?";
}

// A copy of the text in a heap block of exactly its size.
class Exact {
 public:
  explicit Exact(std::string_view text) : size_(text.size()), bytes_(new char[text.size() == 0 ? 1 : text.size()]) {
    std::memcpy(bytes_.get(), text.data(), text.size());
  }
  const char* begin() const { return bytes_.get(); }
  const char* end() const { return bytes_.get() + size_; }
  std::string_view view() const { return std::string_view(begin(), size_); }

 private:
  size_t size_;
  std::unique_ptr<char[]> bytes_;
};

TEST(JsonByteClasses, EveryFormGivesTheMasksOfItsBytes) {
  // Every byte value in every lane, then random bytes weighted towards the
  // classes' borders.
  std::string bytes;
  for (int shift = 0; shift < 64; ++shift)
    for (int c = 0; c < 256; ++c) bytes.push_back(static_cast<char>((c + shift) & 0xFF));
  std::mt19937 rng(11);
  const char borders[] = {' ', '\n', '\r', '\t', '"', '\\', 0x1F, 0x20, 0x7F, '\x80', '\xFF', 0x08, 0x0B, 0x0C, 0x0E, '!'};
  for (int i = 0; i < 4096; ++i) bytes.push_back(borders[rng() % sizeof(borders)]);
  Exact buffer(bytes);
  for (Level level : levels()) {
    for (size_t at = 0; at + 64 <= bytes.size(); ++at) {
      simd::BlockMasks want, got;
      for (int i = 0; i < 64; ++i) {
        const auto c = static_cast<unsigned char>(bytes[at + i]);
        want.ws |= uint64_t{simd::is_ws(c)} << i;
        want.special |= uint64_t{simd::is_string_special(c)} << i;
        want.quote |= uint64_t{c == '"'} << i;
      }
      simd::classify(level, buffer.begin() + at, &got);
      ASSERT_EQ(got.ws, want.ws) << level_name(level) << " at " << at;
      ASSERT_EQ(got.special, want.special) << level_name(level) << " at " << at;
      ASSERT_EQ(got.quote, want.quote) << level_name(level) << " at " << at;
    }
  }
}

TEST(JsonByteClasses, SearchesStopAtTheFirstHitOrAtTheEnd) {
  for (Level level : levels()) {
    for (size_t size = 0; size <= 140; ++size) {
      // hit == size: no hit, the search ends at the buffer's end.
      for (size_t hit = 0; hit <= size; ++hit) {
        std::string ws(size, ' ');
        std::string plain(size, 'a');
        for (size_t i = 0; i < size; i += 7) ws[i] = "\n\r\t "[i % 4];
        if (hit < size) {
          ws[hit] = "x\x01\"\x80"[hit % 4];
          plain[hit] = "\"\\\x1f\xc3"[hit % 4];
        }
        Exact w(ws), s(plain);
        simd::ByteClasses wc(w.begin(), w.end(), level), sc(s.begin(), s.end(), level);
        // From several starts, forwards and then back again.
        for (size_t from : {size_t{0}, hit / 2, hit, size_t{0}}) {
          ASSERT_EQ(wc.skip_ws(w.begin() + from) - w.begin(), static_cast<ptrdiff_t>(hit))
              << level_name(level) << " size " << size << " from " << from;
          ASSERT_EQ(sc.find_string_special(s.begin() + from) - s.begin(), static_cast<ptrdiff_t>(hit))
              << level_name(level) << " size " << size << " from " << from;
        }
      }
    }
  }
}

TEST(JsonByteClasses, AnEmptyViewHasOnlyItsEnd) {
  for (Level level : levels()) {
    for (std::string_view empty : {std::string_view(), std::string_view("", 0)}) {
      simd::ByteClasses classes(empty.data(), empty.data(), level);
      EXPECT_EQ(classes.skip_ws(empty.data()), empty.data());
      EXPECT_EQ(classes.find_string_special(empty.data()), empty.data());
      Scanner s(empty, level);
      EXPECT_FALSE(s.skip_value());
      EXPECT_EQ(s.error().text(), "EOF while parsing a value at line 1 column 0");
    }
  }
}

// "ok {offset}" or the error text, read as a tree or skipped.
std::string outcome(std::string_view text, Level level, bool skip) {
  Scanner s(text, level);
  Value v;
  bool ok = skip ? s.skip_value() : read_value(s, &v);
  if (!ok) return s.error().text();
  return "ok " + std::to_string(s.offset());
}

// A string around a fragment, placed at every offset of a block and ending
// at the buffer's end (closed, or cut after its last byte); every form and
// both paths must agree.
TEST(JsonScannerKernels, StringsAtEveryOffsetAgreeOnEveryForm) {
  const std::string fragments[] = {
      "plain",           "a\\nb",           "\\\"",             "\\\\\\/",         "\\u00e9x",
      "\\ud83d\\ude00",  "\\ud83dx",        "\\ude00",          "\\u12G4",         "\\q",
      "\x01",            "a\x1f",           "\x7f",             "\xc3\xa9",        "\xe2\x82\xac",
      "\xf0\x9f\x98\x80", "\xc3",           "\xc3x",            "\xc0\x80",        "\xed\xa0\x80",
      "\xf4\x90\x80\x80", "\xe2\x82",       "\xff",             "\xc3\xa9\xc3",    "\\",
  };
  for (const std::string& fragment : fragments) {
    for (size_t pad = 0; pad < 70; ++pad) {
      const std::string head = std::string(pad, ' ') + "[\"" + std::string(pad % 37, 'p') + fragment;
      for (const std::string& text : {head + "\"]", head + "\"", head}) {
        Exact buffer(text);
        const std::string want = outcome(buffer.view(), Level::Scalar, false);
        for (Level level : levels()) {
          for (bool skip : {false, true}) {
            ASSERT_EQ(outcome(buffer.view(), level, skip), want)
                << level_name(level) << (skip ? " skip " : " read ") << "pad " << pad << ": " << text;
          }
        }
      }
    }
  }
}

TEST(JsonScannerKernels, InvalidUtf8AcrossABlockBorderIsFound) {
  // A two- to four-byte sequence whose bytes straddle the border at 64.
  const std::string sequences[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  for (const std::string& seq : sequences) {
    for (size_t cut = 1; cut < seq.size(); ++cut) {
      for (size_t start = 58; start <= 64; ++start) {
        // "[" + quote is two bytes; the sequence starts at `start`.
        std::string good = "[\"" + std::string(start - 2, 'a') + seq + "\"]";
        std::string bad = "[\"" + std::string(start - 2, 'a') + seq.substr(0, cut) + "z\"]";
        for (Level level : levels()) {
          for (bool skip : {false, true}) {
            EXPECT_EQ(outcome(Exact(good).view(), level, skip), "ok " + std::to_string(good.size()))
                << level_name(level) << " " << start;
            EXPECT_EQ(outcome(Exact(bad).view(), level, skip),
                      "invalid unicode code point at line 1 column " + std::to_string(bad.size() - 1))
                << level_name(level) << " " << start;
          }
        }
      }
    }
  }
}

TEST(JsonScannerKernels, NestingLimitHoldsOnEveryForm) {
  for (Level level : levels()) {
    for (bool skip : {false, true}) {
      std::string deep = std::string(127, '[') + std::string(127, ']');
      EXPECT_EQ(outcome(deep, level, skip), "ok 254");
      std::string deeper = std::string(64, '[') + "{\"k\":" + std::string(63, '[');
      EXPECT_EQ(outcome(deeper, level, skip), "recursion limit exceeded at line 1 column 132");
    }
  }
}

// Every byte of a document replaced by each of a few bytes that matter to
// the grammar, or removed: the quick check may doubt a good value, but a
// value it passes must read, and end where the reader ends. Skipping, with
// the quick check in front, fails exactly as reading does.
TEST(JsonQuickSkip, PassesOnlyWhatTheReaderReads) {
  const std::string doc =
      "{\n    \"a\": [1, -2.5e3, 0, true, false, null, {}, []],\n    \"b\\\"\": {\"c\": \"d\\u00e9\xc3\xa9\\ud83d\\ude00\","
      " \"e\": [[{\"f\": \"g\"}]]},\n\t\"h\": \"\", \"i\": 0.5E-2\r\n}";
  const char replacements[] = {'"', '\\', '\x01', '\x80', '\xc3', ',', ':', ']', '}', '{', '[', ' ', 'x', '0', 'e', '.', '-'};
  std::vector<std::string> texts = {doc};
  for (size_t i = 0; i < doc.size(); ++i) {
    texts.push_back(doc.substr(0, i) + doc.substr(i + 1));
    texts.push_back(doc.substr(0, i));
    for (char r : replacements) {
      std::string t = doc;
      t[i] = r;
      texts.push_back(t);
    }
  }
  size_t passed = 0;
  for (const std::string& text : texts) {
    Exact buffer(text);
    const std::string read = outcome(buffer.view(), Level::Scalar, false);
    for (Level level : levels()) {
      simd::ByteClasses classes(buffer.begin(), buffer.end(), level);
      const char* quick = skip_valid_value(classes, buffer.begin(), buffer.end(), kNestingLimit);
      if (quick != nullptr) {
        ASSERT_EQ(read, "ok " + std::to_string(quick - buffer.begin())) << level_name(level) << ": " << text;
        ++passed;
      }
      ASSERT_EQ(outcome(buffer.view(), level, true), read) << level_name(level) << ": " << text;
    }
  }
  // Not a check that gives up on everything: most good values pass it.
  EXPECT_GT(passed, texts.size() / 4);
}

// Every lead byte with continuation bytes at the borders of the ranges the
// lead allows, cut or whole, at offsets around a block border: the quick
// check passes a string exactly when the shared validator calls it
// well formed, and reading and skipping agree on every form.
TEST(JsonQuickSkip, Utf8FormsAsTheSharedValidatorJudgesThem) {
  const unsigned char borders[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
  std::vector<std::string> forms;
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (unsigned char b1 : borders) {
      for (unsigned char b2 : {0x80, 0xBF, 0x41}) {
        for (size_t size = 1; size <= 4; ++size) {
          std::string form = {static_cast<char>(lead), static_cast<char>(b1), static_cast<char>(b2), '\x80'};
          form.resize(size);
          if (size > 1 && b1 == 0x00) continue;  // a NUL is a control character, tested elsewhere
          forms.push_back(form);
        }
      }
    }
  }
  for (const std::string& form : forms) {
    for (size_t start : {size_t{2}, size_t{61}, size_t{62}, size_t{63}, size_t{64}}) {
      const std::string text = "[\"" + std::string(start - 2, 'a') + form + "\"]";
      Exact buffer(text);
      const bool valid = utf8::is_valid(form);
      const std::string read = outcome(buffer.view(), Level::Scalar, false);
      ASSERT_EQ(read == "ok " + std::to_string(text.size()), valid) << read;
      for (Level level : levels()) {
        simd::ByteClasses classes(buffer.begin(), buffer.end(), level);
        const char* quick = skip_valid_value(classes, buffer.begin(), buffer.end(), kNestingLimit);
        ASSERT_EQ(quick == buffer.end(), valid) << level_name(level) << " at " << start;
        ASSERT_EQ(outcome(buffer.view(), level, true), read) << level_name(level) << " at " << start;
      }
    }
  }
}

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Long runs of text in other scripts, which the wide kernels check 32 bytes
// a step: every byte of a run replaced by a byte that ends or breaks it, or
// the run cut there, with the run starting at offsets across a block and
// ending at the buffer's end. The quick check passes exactly the runs the
// shared validator calls well formed (so it does not give up on good text),
// and reading and skipping agree on every form.
TEST(JsonQuickSkip, LongRunsInOtherScriptsAsTheSharedValidatorJudgesThem) {
  const std::string runs[] = {
      "",
      repeat("\xc3\xa9", 30),
      repeat("\xe3\x83\x87", 25),
      repeat("\xf0\x9f\x98\x80", 17),
      repeat("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" "a" "\xed\x9f\xbf\xf4\x8f\xbf\xbf", 9),
  };
  const char breaks[] = {'\x80', '\xbf', '\xc0', '\xc2', '\xe0', '\xed', '\xf0', '\xf4', '\xf5', '\xff', 'a', '"', '\\', '\x01'};
  std::vector<std::string> contents;
  for (const std::string& run : runs) {
    contents.push_back(run);
    for (size_t i = 0; i < run.size(); ++i) {
      contents.push_back(run.substr(0, i));
      for (char b : breaks) {
        std::string c = run;
        c[i] = b;
        contents.push_back(c);
      }
    }
  }
  for (const std::string& content : contents) {
    for (size_t start : {size_t{2}, size_t{5}, size_t{33}, size_t{63}, size_t{64}}) {
      const std::string open = "[\"" + std::string(start - 2, 'a') + "\xc3\xa9" + content;
      for (const std::string& text : {open + "\"]", open + "\"", open}) {
        Exact buffer(text);
        const std::string read = outcome(buffer.view(), Level::Scalar, false);
        for (Level level : levels()) {
          simd::ByteClasses classes(buffer.begin(), buffer.end(), level);
          const char* quick = skip_valid_value(classes, buffer.begin(), buffer.end(), kNestingLimit);
          if (quick != nullptr) {
            ASSERT_EQ(read, "ok " + std::to_string(quick - buffer.begin())) << level_name(level);
          }
          if (read == "ok " + std::to_string(text.size()) && text.back() == ']') {
            ASSERT_EQ(quick, buffer.end()) << level_name(level) << " gave up on good text";
          }
          ASSERT_EQ(outcome(buffer.view(), level, true), read) << level_name(level) << " at " << start;
        }
      }
    }
  }
}

// The wide kernels' check of a run on its own: it stops at the first quote,
// backslash or control character, reads nothing past the end, and refuses
// every fault the shared validator finds, wherever the run's 32-byte steps
// fall.
TEST(JsonUtf8Runs, StopOrRefuseAsTheSharedValidatorJudges) {
  if (!simd::supported(Level::Avx2)) GTEST_SKIP() << "no wide kernels here";
  std::mt19937 random(11);
  const unsigned char alphabet[] = {0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc2, 0xc3, 0xdf, 0xe0, 0xe3,
                                    0xed, 0xef, 0xf0, 0xf3, 0xf4, 0xf5, 0xc0, 0xff, 'a', 0x7f};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const size_t size = random() % 100;
    // Mostly well-formed characters, now and then a random byte.
    while (text.size() < size) {
      if (random() % 8 == 0) {
        text += static_cast<char>(alphabet[random() % sizeof alphabet]);
      } else {
        static const char* const chars[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xed\x9f\xbf", "\xf4\x8f\xbf\xbf", "b"};
        text += chars[random() % 6];
      }
    }
    const size_t stop_at = text.size();
    if (random() % 4 != 0) text += "\"\\\x1f"[random() % 3];
    text += std::string(random() % 40, static_cast<char>(alphabet[random() % sizeof alphabet]));
    Exact buffer(text);
    const bool valid = utf8::is_valid(std::string_view(text).substr(0, stop_at));
    const bool stopped = stop_at < text.size() && (text[stop_at] == '"' || text[stop_at] == '\\' || text[stop_at] == '\x1f');
    for (Level level : {Level::Avx2, Level::Avx512}) {
      if (!simd::supported(level)) continue;
      const char* got = simd::utf8_run_end(level, buffer.begin(), buffer.end());
      const char* want = valid && stopped ? buffer.begin() + stop_at : nullptr;
      ASSERT_EQ(got, want) << level_name(level) << " round " << round;
    }
  }
}

}  // namespace
}  // namespace zemlor::json

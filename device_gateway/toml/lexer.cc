// Token dispatch of the TOML lexer: blanks, comments, newlines,
// punctuation, bare keys, words and numbers. Strings are in
// string_lexer.cc, the number and date-time rules in scalar_scanner.cc.
#include "device_gateway/toml/lexer.h"

#include <utility>

#include "device_gateway/toml/scalar_scanner.h"

namespace toml {
namespace {

// Takes an int so that what peek returns, kEnd included, can be passed straight in.
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isBareKeyChar(int c) { return isLetter(c) || isDigit(c) || c == '_' || c == '-'; }
// Characters that may continue a number or a date-time; a run of them is
// read as one token so that "12abc" is one bad token, not two good ones.
bool isScalarChar(int c) { return isBareKeyChar(c) || c == '+' || c == '.' || c == ':'; }

}  // namespace

Token Lexer::error(std::string reason) {
  Token token;
  token.type = TokenType::ERROR;
  token.text = std::move(reason);
  return token;
}

Token Lexer::key(std::string text) {
  Token token;
  token.type = TokenType::KEY;
  token.text = std::move(text);
  return token;
}

Token Lexer::value(Value v) {
  Token token;
  token.type = TokenType::VALUE;
  token.value = std::move(v);
  return token;
}

// The byte comes back unsigned, so a byte such as 0xEF compares equal to 0xEF in skipByteOrderMark
// even where char is signed. Past the input the result is kEnd, so callers may look ahead without
// a length check.
int Lexer::peek(std::size_t ahead) const {
  const std::size_t at = pos_ + ahead;
  return at < input_.size() ? static_cast<unsigned char>(input_[at]) : kEnd;
}

// substr shortens itself at the end of the input, so a remainder shorter than `text` simply
// compares unequal.
bool Lexer::startsWith(std::string_view text) const {
  return input_.substr(pos_, text.size()) == text;
}

// Stops at the end of the input even when `n` is larger. Each '\n' passed counts a line, so "\r\n"
// counts once.
void Lexer::advance(std::size_t n) {
  for (; n > 0 && pos_ < input_.size(); --n, ++pos_) {
    if (input_[pos_] == '\n') {
      ++line_;
    }
  }
}

bool Lexer::atNewline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }

// Call only when atNewline() holds: a '\r' is taken to have its '\n' behind it.
void Lexer::consumeNewline() { advance(peek() == '\r' ? 2 : 1); }

// Counts the newline that punctuation() handed out as a token. Functions that read on after a
// token call this first, or line_ would lag one behind.
void Lexer::settleLine() {
  if (newlinePending_) {
    newlinePending_ = false;
    ++line_;
  }
}

void Lexer::skipBlanksAndComment() {
  while (peek() == ' ' || peek() == '\t') {
    advance();
  }
  if (peek() == '#') {
    advance();
    while (peek() != kEnd && !atNewline()) {
      // This function returns nothing, so the failure waits in commentError_ until the next token
      // is asked for.
      if (!takeTextChar("comment", nullptr, &commentError_)) {
        return;
      }
    }
  }
}

// False only for a mark that begins with 0xEF but is not completed by 0xBB 0xBF; input without a
// mark is fine and stays untouched.
bool Lexer::skipByteOrderMark() {
  if (peek() != 0xEF) {
    return true;
  }
  if (peek(1) != 0xBB || peek(2) != 0xBF) {
    return false;
  }
  advance(3);
  return true;
}

// The end of the input counts as a line end. On false, the blanks and comment are already
// consumed.
bool Lexer::consumeLineEnd() {
  settleLine();
  skipBlanksAndComment();
  if (peek() == kEnd) {
    return true;
  }
  if (!atNewline()) {
    return false;
  }
  consumeNewline();
  return true;
}

// Does not skip blanks: `c` must be the very next character, and nothing is consumed otherwise.
bool Lexer::consumeIf(char c) {
  settleLine();
  if (peek() != static_cast<unsigned char>(c)) {
    return false;
  }
  advance();
  return true;
}

bool Lexer::punctuation(Token* token) {
  if (peek() == kEnd) {
    token->type = TokenType::END_OF_FILE;
    return true;
  }
  if (atNewline()) {
    pos_ += peek() == '\r' ? 2 : 1;
    newlinePending_ = true;
    token->type = TokenType::NEWLINE;
    return true;
  }
  static const struct {
    char c;
    TokenType type;
  } kSingles[] = {
      {'[', TokenType::LBRACKET}, {']', TokenType::RBRACKET}, {'{', TokenType::LBRACE},
      {'}', TokenType::RBRACE},   {',', TokenType::COMMA},    {'=', TokenType::EQUAL},
      {'.', TokenType::DOT},
  };
  for (const auto& single : kSingles) {
    if (peek() == single.c) {
      advance();
      token->type = single.type;
      return true;
    }
  }
  return false;
}

Token Lexer::nextKeyToken() {
  settleLine();
  skipBlanksAndComment();
  // Checked before any token is read, since the position may still be inside the bad comment,
  // whose rest would otherwise be read as tokens.
  if (!commentError_.empty()) {
    return error(commentError_);
  }
  Token token;
  if (punctuation(&token)) {
    return token;
  }
  const int c = peek();
  if (c == '"') {
    return readBasicString();
  }
  if (c == '\'') {
    return readLiteralString();
  }
  if (isBareKeyChar(c)) {
    return readBareKey();
  }
  return error("Unknown key format");
}

Token Lexer::nextValueToken() {
  settleLine();
  skipBlanksAndComment();
  if (!commentError_.empty()) {
    return error(commentError_);
  }
  Token token;
  if (punctuation(&token)) {
    return token;
  }
  const int c = peek();
  // The triple quotes must be tried before the single ones, or """a""" would start as an empty
  // one-line string.
  if (c == '"' && startsWith("\"\"\"")) {
    return readMultiLineBasicString();
  }
  if (c == '\'' && startsWith("'''")) {
    return readMultiLineLiteralString();
  }
  if (c == '"' || c == '\'') {
    // The one-line forms are read as for keys; here the text is a value.
    token = c == '"' ? readBasicString() : readLiteralString();
    // A KEY token means the string was read well; any other token, such as an error, is passed on
    // unchanged.
    return token.type == TokenType::KEY ? value(Value(std::move(token.text))) : token;
  }
  if (isDigit(c) || c == '+' || c == '-') {
    return readNumberOrTime();
  }
  if (isLetter(c)) {
    return readIdent();
  }
  return error("unexpected token");
}

Token Lexer::readBareKey() {
  const std::size_t start = pos_;
  while (isBareKeyChar(peek())) {
    advance();
  }
  return key(std::string(input_.substr(start, pos_ - start)));
}

// Takes the whole run before comparing, so "trueish" is an unknown word and not true followed by
// "ish".
Token Lexer::readIdent() {
  const std::size_t start = pos_;
  while (isBareKeyChar(peek())) {
    advance();
  }
  const std::string_view word = input_.substr(start, pos_ - start);
  if (word == "true") {
    return value(Value(true));
  }
  if (word == "false") {
    return value(Value(false));
  }
  return error("Unknown ident: " + std::string(word));
}

Token Lexer::readNumberOrTime() {
  const std::string_view rest = input_.substr(pos_);
  // Dates go first because '-' and ':' are scalar characters too: the number branch would take all
  // of 1979-05-27 as one number.
  if (looksLikeDate(rest)) {
    Time time;
    const std::size_t used = scanDateTime(rest, &time);
    // A scalar character right behind the date-time, like the x in 1979-05-27x, makes the whole
    // token bad.
    if (used == 0 || isScalarChar(peek(used))) {
      return error("Invalid token");
    }
    advance(used);
    return value(Value(time));
  }
  std::size_t length = 0;
  // Measures the run without moving: "1.5,2" gives length 3, as the comma ends it. The position
  // advances only once scanNumber has accepted the text.
  while (isScalarChar(peek(length))) {
    ++length;
  }
  Value number;
  if (!scanNumber(rest.substr(0, length), &number)) {
    return error("Invalid token");
  }
  advance(length);
  return value(std::move(number));
}

}  // namespace toml

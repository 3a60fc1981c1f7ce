#include <gtest/gtest.h>

#include "echo_forms.hpp"
#include "support/redact.hpp"

using namespace kv;

namespace {
// Every character an escape treats in its own way, a letter beyond Latin-1 and one beyond U+FFFF.
const std::string kPassword = "p<a>&'\"\\/ +ç€😀Z";
const std::string kToken = "kv/Tok+en/Ab1+Cd2/Ef3+Gh4";
}  // namespace

TEST(RedactSecrets, EachSecretInEveryEchoFormBecomesStarsAndTheRestStays) {
  for (const test::EchoForm& form : test::echo_forms()) {
    for (const std::string& secret : {kPassword, kToken}) {
      SCOPED_TRACE(std::string(form.name) + " of " + secret);
      const std::string echoed = form.of(secret);
      EXPECT_EQ(redact_secrets("Erro: \"" + echoed + "\" — fim", {kPassword, kToken}), "Erro: \"***\" — fim");
      // A long secret is masked inside a word too.
      EXPECT_EQ(redact_secrets("x" + echoed + echoed + "y", {kToken, kPassword}), "x******y");
    }
  }
}

TEST(RedactSecrets, CharactersInMixedFormsAndEscapedTwiceOrThrice) {
  const std::vector<std::string> secrets{"abc/de\"f+g h", "kv/Tok+en/Ab1"};
  struct Case {
    std::string text, expected;
  } cases[] = {
      // Each character in a form of its own.
      {R"(k=a\u0062%63\/&#100;&#X65;\"%66%2b&#x67;+&#104;!)", "k=***!"},
      {R"(= a\u0042c/de"f+g h)", R"(= a\u0042c/de"f+g h)"},  // \u0042 is B, not b
      // A JSON body quoted inside a JSON string: the quote and the slash escaped twice, a letter
      // escaped once and then again as a whole, or its backslash written as \u005c.
      {R"({"echo":"{\"pw\":\"abc\\/de\\\"f+g h\"}"})", R"({"echo":"{\"pw\":\"***\"}"})"},
      // And that string once more inside a JSON answer, a letter escaped at the innermost layer.
      {R"({"detail":"{\"echo\":\"{\\\"pw\\\":\\\"\\\\u0061bc/de\\\\\\\"f+g h\\\"}\"}"})",
       R"({"detail":"{\"echo\":\"{\\\"pw\\\":\\\"***\\\"}\"}"})"},
      {R"(\\u0061bc/de\\u0022f+g\u005cu0020h)", "***"},
      {R"(kv%2FTok%2Ben%2fAb1 kv\u002FTok\u002Ben/Ab1 kv&#47;Tok&#x2b;en&sol;Ab1)",
       R"(*** *** kv&#47;Tok&#x2b;en&sol;Ab1)"},  // &sol; is not one of the usual names
      // A percent-encoded JSON body, an HTML page quoting JSON.
      {"%7B%22pw%22%3A%22abc%5C%2Fde%5C%22f%2Bg%20h%22%7D", "%7B%22pw%22%3A%22***%22%7D"},
      {"{&quot;pw&quot;:&quot;abc\\/de\\&quot;f+g h&quot;}", "{&quot;pw&quot;:&quot;***&quot;}"},
      // Escapes of other text, broken escapes and a text's end are left as they are.
      {R"(\u0041 %41 &amp; \/ \u00 % &# &amp kv/Tok+en/Ab)", R"(\u0041 %41 &amp; \/ \u00 % &# &amp kv/Tok+en/Ab)"},
      {"kv/Tok+en/Ab1kv/Tok+en/Ab1 and kv/Tok+en/Ab1", "****** and ***"},
      {"", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redact_secrets(c.text, secrets), c.expected);
  }
}

// A short secret is masked only where it stands alone, judged on the decoded characters around it.
TEST(RedactSecrets, AShortSecretIsMaskedOnlyWhereItStandsAlone) {
  struct Case {
    std::string secret, text, expected;
  } cases[] = {
      {"a", "E-mail ou senha inválidos", "E-mail ou senha inválidos"},
      {"a", R"(password=a; {"password":"a"} E-mail ou senha inválidos)",
       R"(password=***; {"password":"***"} E-mail ou senha inválidos)"},
      {"a", R"(\u0068a h%61 \u0061\u0062 &#104;a ça)", R"(\u0068a h%61 \u0061\u0062 &#104;a ça)"},
      {"a", R"(%3Da%26 \"\u0061\" &quot;%61&quot; \na\t)", R"(%3D***%26 \"***\" &quot;***&quot; \n***\t)"},
      {"ha1", "Senha1 inválida, ha12 não, xha1 também não", "Senha1 inválida, ha12 não, xha1 também não"},
      {"ha1", R"(Senha1: ha1 {"password":"h\u00611"} pw=h%61%31)", R"(Senha1: *** {"password":"***"} pw=***)"},
      {"482913", "Código 4829130 inválido (pedido 1482913)", "Código 4829130 inválido (pedido 1482913)"},
      {"482913", R"(code 482913 refused; {"code":"\u0034\u00382913"} code=%34%38%32%39%31%33)",
       R"(code *** refused; {"code":"***"} code=***)"},
      // An edge of punctuation needs no gap: only a letter or digit edge must stand alone.
      {"ab12!", "pw=ab12!x xab12!", "pw=***x xab12!"},
      {"!ab12", "x!ab12 !ab12x", "x*** !ab12x"},
      // A replacement is never searched again, whatever the secret holds.
      {"*", "a * b, a*b", "a *** b, a*b"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.secret + ": " + c.text);
    EXPECT_EQ(redact_secrets(c.text, {c.secret}), c.expected);
  }
  // Where a short secret begins inside a long one's copy, the long one wins.
  EXPECT_EQ(redact_secrets("code 123456 in tok-123456-xyz", {"123456", "tok-123456-xyz"}), "code *** in ***");
}

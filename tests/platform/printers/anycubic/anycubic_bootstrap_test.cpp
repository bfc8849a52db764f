// Who an Anycubic printer is and how its MQTT login comes from the printer:
// the "/info" identity, the signed control URL and the control answer, whose
// fixtures are encrypted here with OpenSSL as the printer would.
#include "platform/printers/anycubic/anycubic_bootstrap.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/base64_of.h"
#include "support/heap_free_watch.h"

namespace {

namespace anycubic = tessaline::platform::anycubic;
using test_support::base64_of;
using anycubic::Credentials;
using anycubic::Identity;

constexpr const char* host = "192.168.1.40";
// 32 characters with a different job for each half: "abcdefghijklmnop" goes into the signature,
// "QRSTUVWXYZ012345" is the AES key.
constexpr const char* token = "abcdefghijklmnopQRSTUVWXYZ012345";
// Longer than a block on purpose: only the first 16 bytes, "rt-0123456789abc", serve as the
// initialisation vector.
constexpr const char* response_token = "rt-0123456789abcdef-rest";

// Builds a good "/info" document with at most one member changed. The value is raw JSON, so a text
// needs its own quotes and a number can be passed bare. An empty value leaves the member out, and
// the default key matches none.
std::string info(const std::string& replace_key = "", const std::string& value = "") {
  std::vector<std::pair<std::string, std::string>> members{
      {"modelId", R"("20025")"},
      {"modelName", R"("Kobra 3 Max")"},
      {"cn", R"("CN0042XY")"},
      {"deviceType", R"("fdm")"},
      {"ctrlType", R"("lan")"},
      {"token", std::string("\"") + token + "\""},
      {"ctrlInfoUrl", R"("http://192.168.1.40:18910/ctrl")"},
      {"usn", R"("uuid:fdm:0a-1B-2c-3D-4e-5F")"},
  };
  std::string out = "{";
  for (const auto& [key, text] : members) {
    const std::string shown = key == replace_key ? value : text;
    if (shown.empty()) continue;
    // Looks at what has been written and not at the position in the list, so leaving out the first
    // member does not produce a stray comma.
    if (out.size() > 1) out += ",";
    out += "\"" + key + "\":" + shown;
  }
  return out + "}";
}

// A fatal assertion cannot be used in a function that returns a value, so a failure is recorded
// and an empty identity is returned in place of dereferencing nothing.
Identity printer() {
  std::optional<Identity> identity = anycubic::identity(info(), host);
  EXPECT_TRUE(identity);
  return identity ? *identity : Identity{};
}

// Looks at the whole array, because reading it as a C string would miss bytes left behind the
// first zero.
bool all_zero(const std::array<char, anycubic::max_login_bytes + 1>& field) {
  return std::all_of(field.begin(), field.end(), [](char c) { return c == 0; });
}

// --- the printer's side, with OpenSSL ---------------------------------------------

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// AES-128-CBC with the second half of `key_source` as the key and the start of `iv_source` as the
// vector. The key source must have at least 32 bytes.
std::string encrypt(const std::string& plain, const std::string& key_source, const std::string& iv_source,
                    bool pad = true) {
  unsigned char key[16] = {};
  unsigned char iv[16] = {};
  std::copy_n(key_source.begin() + 16, 16, key);
  // A source under 16 bytes leaves the rest of the vector at zero.
  std::copy_n(iv_source.begin(), std::min<std::size_t>(16, iv_source.size()), iv);
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  EXPECT_EQ(EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key, iv), 1);
  // Without padding, OpenSSL's final step fails unless the text fills whole blocks, so a caller
  // that passes false has to fill them itself.
  EVP_CIPHER_CTX_set_padding(context.get(), pad ? 1 : 0);
  // Padding adds at most one block of 16 bytes, so this leaves room to spare.
  std::vector<unsigned char> out(plain.size() + 32);
  int written = 0;
  int last = 0;
  EXPECT_EQ(EVP_EncryptUpdate(context.get(), out.data(), &written, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())),
            1);
  // The update step writes whole blocks only; the last, padded block goes right behind them.
  EXPECT_EQ(EVP_EncryptFinal_ex(context.get(), out.data() + written, &last), 1);
  // The length is passed along because ciphertext may contain zero bytes.
  return {reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(written + last)};
}

// The arguments are pasted in without escaping, so they must not contain quotes or backslashes.
std::string login(const std::string& broker = "mqtts://192.168.1.40:9883", const std::string& username = "user-7",
                  const std::string& password = "pass word!") {
  return R"({"broker":")" + broker + R"(","deviceId":"dev-42","username":")" + username + R"(","password":")" +
         password + R"("})";
}

// `code` is raw JSON as well, which lets a test send 200 as a text by passing the quotes.
std::string answer(const std::string& info_text, const std::string& code = "200") {
  return R"({"code":)" + code + R"(,"data":{"info":")" + info_text + R"(","token":")" + response_token + R"("}})";
}

std::string sealed(const std::string& plain) { return base64_of(encrypt(plain, token, response_token)); }

// PKCS#7 written by hand, for paddings OpenSSL would never write: blanks
// after the JSON text (which it allows) bring it to a whole block with `tail`.
std::string sealed_with_tail(const std::string& plain, const std::string& tail) {
  // Blanks go between the text and the tail, so the tail always ends the last block. The text
  // stays valid JSON, and only the padding can be the reason for a refusal.
  std::string padded = plain;
  while ((padded.size() + tail.size()) % 16 != 0) padded += ' ';
  return base64_of(encrypt(padded + tail, token, response_token, false));
}

// --- ipv4 -------------------------------------------------------------------------

TEST(AnycubicBootstrap, Ipv4TakesPrivateAndPublicUnicastQuadsOnly) {
  for (const char* good : {"192.168.1.40", "10.0.0.1", "223.255.255.255", "1.2.3.4", "100.64.0.0"}) {
    EXPECT_TRUE(anycubic::ipv4(good)) << good;
  }
  // First numbers 0, 127 and from 224 up are refused, as are leading zeros, missing or extra
  // parts, values above 255 and a trailing blank.
  for (const char* bad : {"0.1.2.3", "127.0.0.1", "224.0.0.1", "255.1.1.1", "192.168.01.1", "1.2.3", "1.2.3.4.5",
                          ".1.2.3", "1.2.3.", "1..2.3", "1.2.3.256", "1.2.3.1000", "1.2.3.a", "", "1.2.3.-1",
                          "1.2.3.4 "}) {
    EXPECT_FALSE(anycubic::ipv4(bad)) << bad;
  }
}

// --- identity ---------------------------------------------------------------------

TEST(AnycubicBootstrap, IdentityOfAGoodInfoDocument) {
  const std::optional<Identity> identity = anycubic::identity(info(), host);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->host, host);
  EXPECT_EQ(identity->model_id, "20025");
  EXPECT_EQ(identity->model_name, "Kobra 3 Max");
  EXPECT_EQ(identity->cn, "CN0042XY");
  EXPECT_EQ(std::string(identity->token.data()), token);
  // The array has one place more than the token, so that it can be read as a C string.
  EXPECT_EQ(identity->token[32], '\0');
  // A numeric model id is written in decimal.
  EXPECT_EQ(anycubic::identity(info("modelId", "20030"), host)->model_id, "20030");
}

TEST(AnycubicBootstrap, IdentityRefusesDocumentsThatAreNotThisLanPrinter) {
  struct Case {
    const char* key;
    const char* value;
  };
  // Each row spoils one member of a good document. The tokens are one character short, of the
  // right length with a dot in it, and a number. The control URL must name the very host that was
  // asked and the expected port. The usn rows lack a dash, lack the last hex digit, end in G, and
  // leave the member out.
  const Case cases[] = {
      {"modelId", R"("")"},
      {"modelId", "0"},
      {"modelId", R"("12345678901234567")"},
      {"cn", R"("CN.42")"},
      {"deviceType", R"("resin")"},
      {"ctrlType", R"("cloud")"},
      {"token", R"("abcdefghijklmnopQRSTUVWXYZ01234")"},
      {"token", R"("abcdefghijklmnopQRSTUVWXYZ01234.")"},
      {"token", "12"},
      {"ctrlInfoUrl", R"("http://192.168.1.41:18910/ctrl")"},
      {"ctrlInfoUrl", R"("http://192.168.1.40:18911/ctrl")"},
      {"usn", R"("uuid:fdm:0a-1B-2c-3D-4e5F")"},
      {"usn", R"("uuid:fdm:0a-1B-2c-3D-4e-5")"},
      {"usn", R"("uuid:fdm:0a-1B-2c-3D-4e-5G")"},
      {"usn", ""},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(anycubic::identity(info(c.key, c.value), host)) << c.key << " " << c.value;
  }
  // The host is spelled with a leading zero, so it is no valid address and does not match the
  // control URL either.
  EXPECT_FALSE(anycubic::identity(info(), "192.168.1.040"));
  EXPECT_FALSE(anycubic::identity("{}", host));
  // Anything behind the closing brace spoils the document.
  EXPECT_FALSE(anycubic::identity(info() + "x", host));
}

TEST(AnycubicBootstrap, AModelNameThatCannotBeShownReadsAnycubic) {
  // Only blanks, one byte over the limit of 96, and a number. A bad name does not cost the
  // identity, unlike the members in the test before.
  for (const std::string& name : {std::string(R"("   ")"), "\"" + std::string(97, 'K') + "\"", std::string("3")}) {
    const std::optional<Identity> identity = anycubic::identity(info("modelName", name), host);
    ASSERT_TRUE(identity) << name;
    EXPECT_EQ(identity->model_name, "Anycubic") << name;
  }
  EXPECT_EQ(anycubic::identity(info("modelName", "\"" + std::string(96, 'K') + "\""), host)->model_name,
            std::string(96, 'K'));
  // Control bytes and invalid UTF-8 fail the whole document at the JSON front end.
  EXPECT_FALSE(anycubic::identity(info("modelName", R"("Kobra\u0007")"), host));
  EXPECT_FALSE(anycubic::identity(info("modelName", "\"Kobra \xff\""), host));
}

// --- the signed URL ------------------------------------------------------------------

TEST(AnycubicBootstrap, BootstrapRequestSignsWithTheTokensFirstHalf) {
  const Identity identity = printer();
  const std::string did = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  // The time has 13 digits, the nonce is six letters or digits, and the did is 32 characters made
  // of digits and capitals.
  const std::optional<std::string> url = anycubic::bootstrap_request(identity, 1700000000123, "a1B2c3", did);
  ASSERT_TRUE(url);
  // sign = md5(md5(token[0..16]) + ts + nonce), computed independently.
  EXPECT_EQ(*url, "http://192.168.1.40:18910/ctrl?ts=1700000000123&nonce=a1B2c3"
                  "&sign=b5a7cadc61b27aba8d70f2319e9190f3&did=0123456789ABCDEFGHIJKLMNOPQRSTUV");

  // Nonces of five and seven characters and one with a dash, then a did with a small letter and
  // one of 31 characters.
  EXPECT_FALSE(anycubic::bootstrap_request(identity, 1700000000123, "a1B2c", did));
  EXPECT_FALSE(anycubic::bootstrap_request(identity, 1700000000123, "a1B2c3d", did));
  EXPECT_FALSE(anycubic::bootstrap_request(identity, 1700000000123, "a1B2c-", did));
  EXPECT_FALSE(anycubic::bootstrap_request(identity, 1700000000123, "a1B2c3", "0123456789aBCDEFGHIJKLMNOPQRSTUV"));
  EXPECT_FALSE(anycubic::bootstrap_request(identity, 1700000000123, "a1B2c3", did.substr(1)));
  // Twelve and then fourteen digits. The two accepted calls below are the smallest and the largest
  // number of thirteen digits.
  EXPECT_FALSE(anycubic::bootstrap_request(identity, 999999999999, "a1B2c3", did));
  EXPECT_FALSE(anycubic::bootstrap_request(identity, 10000000000000, "a1B2c3", did));
  EXPECT_TRUE(anycubic::bootstrap_request(identity, 1000000000000, "a1B2c3", did));
  EXPECT_TRUE(anycubic::bootstrap_request(identity, 9999999999999, "a1B2c3", did));

  Identity tokenless = identity;
  // A zero in the last place shortens the token to 31 characters.
  tokenless.token[31] = '\0';
  EXPECT_FALSE(anycubic::bootstrap_request(tokenless, 1700000000123, "a1B2c3", did));
  Identity elsewhere = identity;
  // The identity is checked again when it is used, so a loopback host is refused even though the
  // rest came from a good document.
  elsewhere.host = "127.0.0.1";
  EXPECT_FALSE(anycubic::bootstrap_request(elsewhere, 1700000000123, "a1B2c3", did));
}

// --- the control answer ------------------------------------------------------------

TEST(AnycubicBootstrap, CredentialsComeFromTheDecryptedAnswer) {
  const Identity identity = printer();
  Credentials out;
  ASSERT_TRUE(anycubic::credentials(answer(sealed(login())), identity, out));
  EXPECT_EQ(out.broker, "mqtts://192.168.1.40:9883");
  EXPECT_EQ(out.device_id, "dev-42");
  EXPECT_EQ(std::string(out.username.data()), "user-7");
  EXPECT_EQ(std::string(out.password.data()), "pass word!");

  // 128-byte logins fit, and a short response token is zero-filled as the vector.
  const std::string longest(128, 'u');
  // The longest login that fits; the table in the next test has a user name of 129 bytes, which is
  // refused.
  ASSERT_TRUE(anycubic::credentials(answer(sealed(login("mqtts://192.168.1.40:9883", longest, longest))), identity, out));
  EXPECT_EQ(std::string(out.password.data()), longest);

  // Clearing has to zero the arrays completely, not just put a zero in front.
  out.clear();
  EXPECT_TRUE(all_zero(out.username));
  EXPECT_TRUE(all_zero(out.password));
  EXPECT_TRUE(out.device_id.empty());
}

TEST(AnycubicBootstrap, CredentialsRefuseAnythingButACanonicalWellPaddedAnswer) {
  const Identity identity = printer();
  Credentials padded;
  // Blanks after the text are fine when the padding is right.
  ASSERT_TRUE(anycubic::credentials(answer(sealed_with_tail(login(), "\x03\x03\x03")), identity, padded));
  // Base64 whose spelling is wrong although its bytes are right: with padding, the low bits of the
  // last character carry no data.
  std::string non_canonical = sealed(login());
  // The character before the padding carries bits that must be zero.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The trick needs padding. If the login text changed so that its ciphertext length became a
  // multiple of 3, there would be no spare bits.
  ASSERT_EQ(non_canonical.back(), '=');
  const std::size_t last = non_canonical.find_last_not_of('=');
  // Flips the lowest of the six bits, turning an A into a B for example. A lenient decoder would
  // return the same bytes, so only a check for canonical form can refuse this.
  non_canonical[last] = alphabet[alphabet.find(non_canonical[last]) ^ 1];
  const std::string plain = login();

  struct Case {
    const char* name;
    std::string body;
  };
  // The answer passes through several layers, and the rows go wrong at each: Base64, block length,
  // padding, login fields and the outer code. 24 bytes are not a multiple of the block size. The
  // 17 row has 17 equal bytes, so the padding agrees with itself and only the upper bound of 16
  // refuses it. In the row with differing bytes the last one asks for three, but the first of
  // those is 1.
  const Case cases[] = {
      {"length not a multiple of 4", answer(sealed(login()).substr(1))},
      {"non-canonical Base64", answer(non_canonical)},
      {"not Base64", answer(std::string(24, '*'))},
      {"decoded length 24", answer(base64_of(std::string(24, 'a')))},
      {"last padding byte 0", answer(sealed_with_tail(plain, std::string(1, '\0')))},
      {"last padding byte 17", answer(sealed_with_tail(plain, std::string(17, '\x11')))},
      {"padding bytes that differ", answer(sealed_with_tail(plain, "\x01\x03\x03"))},
      {"broker on another port", answer(sealed(login("mqtts://192.168.1.40:9884")))},
      {"broker on another host", answer(sealed(login("mqtts://192.168.1.41:9883")))},
      {"user name of 129 bytes", answer(sealed(login("mqtts://192.168.1.40:9883", std::string(129, 'u'))))},
      {"empty password", answer(sealed(login("mqtts://192.168.1.40:9883", "u", "")))},
      {"code 201", answer(sealed(login()), "201")},
      {"code as text", answer(sealed(login()), "\"200\"")},
      {"encrypted for another token", answer(base64_of(encrypt(plain, "ZZZZZZZZZZZZZZZZzzzzzzzzzzzzzzzz", response_token)))},
      {"no data", R"({"code":200})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Credentials out;
    // Fills `out` with a good login first. Otherwise the checks for empty fields would pass even
    // if a refused answer left them untouched.
    ASSERT_TRUE(anycubic::credentials(answer(sealed(login())), identity, out));
    EXPECT_FALSE(anycubic::credentials(c.body, identity, out));
    EXPECT_TRUE(out.device_id.empty());
    EXPECT_TRUE(out.broker.empty());
    EXPECT_TRUE(all_zero(out.username));
    EXPECT_TRUE(all_zero(out.password));
  }
}

// --- key material in freed memory --------------------------------------------------

// The device token, the first digest (which stands in for the token's first
// half) and the decrypted login: no heap block that held one may be released
// unwiped, whoever released it.
TEST(AnycubicBootstrap, NoKeyMaterialIsLeftInFreedMemory) {
  if (!heap_test::HeapFreeWatch::available()) GTEST_SKIP() << "only a sanitizer build sees blocks being freed";
  std::array<unsigned char, 16> digest{};
  unsigned int size = 0;
  // Only the first 16 bytes of the token are hashed, the same half that signs the request.
  ASSERT_EQ(EVP_Digest(token, 16, digest.data(), &size, EVP_md5(), nullptr), 1);
  std::string first_digest;
  for (const unsigned char byte : digest) {
    static constexpr char digits[] = "0123456789abcdef";
    // Two small hex digits per byte give the 32-character text that goes into the second hash, and
    // that text is what the watch looks for.
    first_digest.push_back(digits[byte >> 4]);
    first_digest.push_back(digits[byte & 0x0F]);
  }
  {
    heap_test::HeapFreeWatch watch(first_digest);
    {
      // 32 characters are too long to be kept inside the string object, so this copy has a heap
      // block, which is freed unwiped at the closing brace.
      const std::string copy(first_digest);
      EXPECT_EQ(copy, first_digest);
    }
    EXPECT_EQ(watch.unwiped(), 1) << "the watch sees a block freed with the text in it";
  }

  // The inputs are built before a watch starts. The helpers that make them free plain copies of
  // the token and the login, which would be counted otherwise.
  const std::string document = info();
  const Identity identity = printer();
  const std::string control_answer = answer(sealed(login()));
  // Each operation returns just a bool, so its results are destroyed before the counters are read.
  const std::function<bool()> read_identity = [&] { return anycubic::identity(document, host).has_value(); };
  const std::function<bool()> sign = [&] {
    return anycubic::bootstrap_request(identity, 1700000000123, "a1B2c3", "0123456789ABCDEFGHIJKLMNOPQRSTUV")
        .has_value();
  };
  const std::function<bool()> decrypt = [&] {
    Credentials out;
    return anycubic::credentials(control_answer, identity, out);
  };
  const struct {
    const char* name;
    std::string secret;
    // Points at the functions above, which outlive the table, so the three decryption rows can
    // share one.
    const std::function<bool()>* operation;
  } cases[] = {
      {"the token, read from /info", token, &read_identity},
      {"the first digest, signing", first_digest, &sign},
      {"the key half, decrypting", std::string(token).substr(16), &decrypt},
      {"the user name, decrypting", "user-7", &decrypt},
      {"the password, decrypting", "pass word!", &decrypt},
  };
  for (const auto& c : cases) {
    // A new watch for each row, since each looks for a different text.
    heap_test::HeapFreeWatch watch(c.secret);
    EXPECT_TRUE((*c.operation)()) << c.name;
    // Without any freed block the next check would pass and prove nothing.
    EXPECT_GT(watch.freed(), 0) << c.name;
    EXPECT_EQ(watch.unwiped(), 0) << c.name << ": a freed block still held it";
  }
}

}  // namespace

#include "rsa_key_files.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>
#include <optional>

#include "failure.h"

namespace qel::cli {
namespace {

// One DER element: where its content lies.
struct element {
  uint8_t tag;
  std::size_t content;  // offset of the content
  std::size_t length;
  // Also the offset of the next sibling, which is how the walk over children advances.
  std::size_t end() const { return content + length; }
};

// The element at offset inside [0, limit), definite lengths only (X.690, 8.1.3).
std::optional<element> element_at(const uint8_t* der, std::size_t offset, std::size_t limit) {
  // An element needs at least a tag byte and one length byte.
  if (offset + 2 > limit) {
    return std::nullopt;
  }
  element e{der[offset], 0, 0};
  std::size_t p = offset + 1;
  const uint8_t first = der[p++];
  if (first < 0x80) {
    e.length = first;
  } else {
    // Long form: the low seven bits count the length bytes that follow, most significant first.
    // For example, 82 01 0A means two bytes and a length of 266.
    const std::size_t count = first & 0x7F;
    // A count of zero is the indefinite form, which DER forbids; four bytes are the most accepted,
    // so the shifts below fit even a 32-bit size_t.
    if (count == 0 || count > 4 || p + count > limit) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < count; ++i) {
      e.length = e.length << 8 | der[p++];
    }
  }
  e.content = p;
  // Compared with the space left rather than by adding to p, so a huge length cannot overflow past
  // the check.
  if (e.length > limit - p) {
    return std::nullopt;
  }
  return e;
}

constexpr uint8_t sequence = 0x30, integer = 0x02, bit_string = 0x03, octet_string = 0x04, oid = 0x06;

// The children of the SEQUENCE that spans all of der, or nothing.
std::vector<element> top_children(const std::vector<uint8_t>& der) {
  std::vector<element> children;
  const auto top = element_at(der.data(), 0, der.size());
  // Bytes after the outer SEQUENCE reject the whole input.
  if (!top || top->tag != sequence || top->end() != der.size()) {
    return {};
  }
  for (std::size_t p = top->content; p < top->end();) {
    const auto child = element_at(der.data(), p, top->end());
    if (!child) {
      // One malformed child discards those already found; callers then see an empty list, which
      // fails each of their count checks.
      return {};
    }
    children.push_back(*child);
    p = child->end();
  }
  return children;
}

// Judges by outline only: the algorithm inside a PKCS #8 or SubjectPublicKeyInfo structure is not
// examined here. The four shapes exclude one another by child count or by the tags of the first
// two children, so the order of the tests does not matter.
std::optional<key_form> form_of_der(const std::vector<uint8_t>& der) {
  const std::vector<element> c = top_children(der);
  if (c.size() >= 3 && c[0].tag == integer && c[1].tag == sequence && c[2].tag == octet_string) {
    return key_form::pkcs8_private;
  }
  if (c.size() >= 9 && c[0].tag == integer && c[1].tag == integer) {
    return key_form::pkcs1_private;
  }
  if (c.size() == 2 && c[0].tag == sequence && c[1].tag == bit_string) {
    return key_form::spki_public;
  }
  if (c.size() == 2 && c[0].tag == integer && c[1].tag == integer) {
    return key_form::pkcs1_public;
  }
  return std::nullopt;
}

struct bio_free {
  void operator()(BIO* b) const { BIO_free(b); }
};

}  // namespace

const char* pem_label(key_form form) {
  switch (form) {
    case key_form::pkcs8_private:
      return "PRIVATE KEY";
    case key_form::pkcs1_private:
      return "RSA PRIVATE KEY";
    case key_form::spki_public:
      return "PUBLIC KEY";
    case key_form::pkcs1_public:
      return "RSA PUBLIC KEY";
  }
  return "";
}

key_file read_key(const std::string& path) {
  secret_bytes raw(read_input(path, 1u << 20));
  static constexpr char begin[] = "-----BEGIN ";
  const std::string name = path == "-" ? "standard input" : path;
  std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
  if (text.find(begin) != std::string_view::npos) {
    std::unique_ptr<BIO, bio_free> bio(BIO_new_mem_buf(raw.data(), static_cast<int>(raw.size())));
    char* label = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // PEM_FLAG_SECURE: OpenSSL decodes in its secure heap and clears what it frees,
    // so the key leaves no copy in freed memory.
    if (!bio || PEM_read_bio_ex(bio.get(), &label, &header, &data, &length,
                                PEM_FLAG_SECURE | PEM_FLAG_EAY_COMPATIBLE) != 1) {
      fail(name + " is not a readable PEM file");
    }
    const std::string l = label;
    secret_bytes der(std::vector<uint8_t>(data, data + length));
    OPENSSL_secure_free(label);
    OPENSSL_secure_free(header);
    OPENSSL_secure_clear_free(data, static_cast<std::size_t>(length));
    for (key_form f :
         {key_form::pkcs8_private, key_form::pkcs1_private, key_form::spki_public, key_form::pkcs1_public}) {
      if (l == pem_label(f)) {
        return {f, std::move(der)};
      }
    }
    if (l == "ENCRYPTED PRIVATE KEY") {
      fail(name + " holds an encrypted private key; decrypt it first (openssl pkey -in " + name + ")");
    }
    fail(name + " holds a PEM \"" + l + "\", not an RSA key");
  }
  const std::optional<key_form> form = form_of_der(raw.bytes());
  if (!form) {
    fail(name + " is neither a PEM nor a DER RSA key");
  }
  return {*form, std::move(raw)};
}

void write_key(const std::string& path, key_form form, const uint8_t* der, std::size_t n, bool pem) {
  const bool private_key = form == key_form::pkcs8_private || form == key_form::pkcs1_private;
  output_file out(path, private_key);
  if (!pem) {
    out.write(der, n);
  } else {
    // The PEM text of a private key is as sensitive as its DER, hence a BIO that draws on
    // OpenSSL's secure heap where one is set up.
    std::unique_ptr<BIO, bio_free> bio(BIO_new(BIO_s_secmem()));
    if (!bio || PEM_write_bio(bio.get(), pem_label(form), "", der, static_cast<long>(n)) <= 0) {
      fail("cannot encode " + path + " as PEM");
    }
    char* text = nullptr;
    // text points into the BIO's own memory, so it must be written out before bio goes out of
    // scope.
    const long length = BIO_get_mem_data(bio.get(), &text);
    out.write(reinterpret_cast<const uint8_t*>(text), static_cast<std::size_t>(length));
  }
  out.commit();
}

std::vector<uint8_t> public_from_private(const std::vector<uint8_t>& der, const std::string& name) {
  const std::vector<element> c = top_children(der);
  if (c.size() < 9 || c[0].tag != integer || c[1].tag != integer || c[2].tag != integer) {
    fail(name + " is not a PKCS #1 RSAPrivateKey");
  }
  // The INTEGER elements n and e, header bytes included, back to back.
  std::vector<uint8_t> body(der.begin() + static_cast<std::ptrdiff_t>(c[0].end()),
                            der.begin() + static_cast<std::ptrdiff_t>(c[2].end()));
  std::vector<uint8_t> out;
  out.reserve(4 + body.size());
  out.push_back(sequence);
  if (body.size() >= 0x100) {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(body.size() >> 8));
  } else if (body.size() >= 0x80) {
    out.push_back(0x81);
  }
  out.push_back(static_cast<uint8_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> public_from_spki(const std::vector<uint8_t>& der, const std::string& name) {
  const std::vector<element> c = top_children(der);
  // The first content byte of a BIT STRING counts its unused bits and must be zero for whole
  // bytes. The length test comes first, so that byte is known to exist when it is read.
  if (c.size() != 2 || c[0].tag != sequence || c[1].tag != bit_string || c[1].length < 2 ||
      der[c[1].content] != 0) {
    fail(name + " is not a SubjectPublicKeyInfo");
  }
  // rsaEncryption, 1.2.840.113549.1.1.1 (RFC 8017, A.1).
  static constexpr uint8_t rsa_oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
  // The first child of the AlgorithmIdentifier is its OID; any parameters after it are ignored.
  const auto algorithm = element_at(der.data(), c[0].content, c[0].end());
  if (!algorithm || algorithm->tag != oid || algorithm->length != sizeof rsa_oid ||
      std::memcmp(der.data() + algorithm->content, rsa_oid, sizeof rsa_oid) != 0) {
    fail(name + " holds a public key of another algorithm than RSA");
  }
  // Skips the unused-bits byte; what remains is returned without being parsed.
  return std::vector<uint8_t>(der.begin() + static_cast<std::ptrdiff_t>(c[1].content + 1),
                              der.begin() + static_cast<std::ptrdiff_t>(c[1].end()));
}

}  // namespace qel::cli

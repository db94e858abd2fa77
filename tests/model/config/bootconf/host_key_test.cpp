#include "model/config/bootconf/host_key.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace vorn::bootconf {
namespace {

TEST(HostKey, IsANewRsaKeyInPem) {
  auto first = GenerateHostKey();
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(first->starts_with("-----BEGIN RSA PRIVATE KEY-----\n"));
  EXPECT_TRUE(first->ends_with("-----END RSA PRIVATE KEY-----\n"));

  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(first->data(), static_cast<int>(first->size())),
                                               &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 3072);

  auto second = GenerateHostKey();
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace vorn::bootconf

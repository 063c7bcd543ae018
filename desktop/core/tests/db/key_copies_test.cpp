// Copies of the key text that the store makes are wiped before they are
// freed. While a test arms the check, every block that operator delete gets
// back is searched for the key.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

#include "db/store.h"
#include "support/temp_dir.h"

namespace {

std::atomic<const char*> g_secret{nullptr};
std::atomic<int> g_unwiped{0};

void check_freed(void* p, std::size_t size) {
  const char* secret = g_secret.load();
  if (!secret || !p) return;
  if (std::string_view(static_cast<const char*>(p), size).find(secret) != std::string_view::npos) {
    g_unwiped.fetch_add(1);
  }
}

}  // namespace

// Every form is replaced and allocates with malloc, so free() matches.
void* operator new(std::size_t size) {
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size ? size : 1);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  check_freed(p, p ? malloc_usable_size(p) : 0);
  std::free(p);
}
void operator delete(void* p, std::size_t size) noexcept {
  check_freed(p, size);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t size) noexcept { operator delete(p, size); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace qzt {
namespace {

constexpr char kKey[] = "6b86b273ff34fce19d6b804eff5a3f5747ada4eaa22f1d49c01e52ddb7875b4b";

TEST(KeyCopies, OpeningAStoreFreesNoUnwipedCopyOfTheKey) {
  test::TempDir dir;
  g_unwiped = 0;
  g_secret = kKey;
  {
    auto db = open_db(dir / "store.db", kKey);
    EXPECT_TRUE(db);
  }
  g_secret = nullptr;
  EXPECT_EQ(g_unwiped.load(), 0);
}

}  // namespace
}  // namespace qzt

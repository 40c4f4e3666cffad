/* A caller in plain C, as one built with another compiler sees the DLL: it loads the
   library, finds the entry point by name, and calls interface operations through
   function pointers read from each object's vtable, by slot number, with the
   __thiscall convention (object pointer in ECX, arguments on the stack, callee
   pops). Builds a tree, hashes "abc" with SHA-256 (FIPS 180-2, appendix B.1) in a
   buffer of the library, and releases everything. Exit code 0 on success. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#define THISCALL __attribute__((thiscall))

typedef void* object;
typedef void** vtable;

/* Slot numbers: QELi_instance [0] add_ref, [1] release; QELi_factory [2] shutdown,
   [3] create_interface; QELi_buffer [5] size, [6] data, [11] append_string;
   QELi_crypto_digest_gen [2] compute_digest. */
typedef int32_t(THISCALL* add_ref_fn)(object self);
typedef void(THISCALL* release_fn)(object self);
typedef void(THISCALL* shutdown_fn)(object self);
typedef object(THISCALL* create_interface_fn)(object self, const char* name, object outer);
typedef uint32_t(THISCALL* size_fn)(object self);
typedef uint8_t*(THISCALL* data_fn)(object self);
typedef void(THISCALL* append_string_fn)(object self, const char* text);
typedef void(THISCALL* compute_digest_fn)(object self, object input, object output,
                                          const uint16_t* algorithm);
typedef object(__cdecl* entry_fn)(void);

static void* slot(object o, int n) { return (*(vtable*)o)[n]; }

static int fail(const char* what) {
  fprintf(stderr, "c_caller: %s\n", what);
  return 1;
}

int main(void) {
  static const uint8_t expected[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                       0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                       0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  static const uint16_t sha256[] = {'S', 'H', 'A', '2', '5', '6', 0};
  HMODULE library = LoadLibraryW(L"" QEL_LIBRARY_NAME);
  if (library == NULL) {
    return fail("LoadLibraryW failed");
  }
  entry_fn entry = (entry_fn)(void*)GetProcAddress(library, "QEL_create_interface_factory");
  if (entry == NULL) {
    return fail("QEL_create_interface_factory not exported");
  }
  object root = entry();
  if (root == NULL) {
    return fail("no factory tree");
  }
  /* The root's count is 3 (the caller's reference and one per owning sub-factory). */
  if (((add_ref_fn)slot(root, 0))(root) != 4) {
    return fail("add_ref of the root does not answer 4");
  }
  ((release_fn)slot(root, 1))(root);

  create_interface_fn create = (create_interface_fn)slot(root, 3);
  object digest = create(root, "class QELi_crypto_digest_gen", NULL);
  object input = create(root, "CLASS qeli_buffer", NULL); /* names compare without regard to case */
  object output = create(root, "class QELi_buffer", NULL);
  if (digest == NULL || input == NULL || output == NULL) {
    return fail("a service was not served");
  }
  if (create(root, "class QELi_no_such_thing", NULL) != NULL) {
    return fail("an unknown name was served");
  }
  ((append_string_fn)slot(input, 11))(input, "abc");
  ((compute_digest_fn)slot(digest, 2))(digest, input, output, sha256);
  const uint32_t n = ((size_fn)slot(output, 5))(output);
  const uint8_t* bytes = ((data_fn)slot(output, 6))(output);
  const int ok = n == sizeof expected && memcmp(bytes, expected, sizeof expected) == 0;

  ((release_fn)slot(output, 1))(output);
  ((release_fn)slot(input, 1))(input);
  ((release_fn)slot(digest, 1))(digest);
  ((shutdown_fn)slot(root, 2))(root);
  ((release_fn)slot(root, 1))(root);
  FreeLibrary(library);
  if (!ok) {
    return fail("SHA-256(\"abc\") differs from the FIPS 180-2 value");
  }
  printf("c_caller: SHA-256(\"abc\") through __thiscall vtable slots matches FIPS 180-2\n");
  return 0;
}

// The floor for chartpack from a PNG: decodes the whole PNG into memory with libspng in its
// own format (SPNG_FMT_PNG: a palette PNG's indices as they are), and nothing else.
#include <spng.h>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("Usage: decode_png input.png\n", stderr);
        return 1;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> fp(std::fopen(argv[1], "rb"), std::fclose);
    if (!fp) {
        std::perror(argv[1]);
        return 1;
    }
    std::unique_ptr<spng_ctx, void (*)(spng_ctx *)> ctx(spng_ctx_new(0), spng_ctx_free);
    size_t size = 0;
    if (ctx == nullptr || spng_set_png_file(ctx.get(), fp.get()) != 0 ||
        spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size) != 0) {
        std::fputs("decode_png: not a PNG\n", stderr);
        return 1;
    }
    std::vector<unsigned char> image(size);
    if (const int e = spng_decode_image(ctx.get(), image.data(), size, SPNG_FMT_PNG, 0); e != 0) {
        std::fprintf(stderr, "decode_png: %s\n", spng_strerror(e));
        return 1;
    }
    unsigned checksum = 0;
    for (size_t i = 0; i < size; i += 4096) {
        checksum += image[i];
    }
    std::printf("%zu bytes, %u\n", size, checksum);
    return 0;
}

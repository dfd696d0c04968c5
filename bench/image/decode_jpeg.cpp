// The floor for chartpack from a JPEG: decodes the whole JPEG with libjpeg-turbo, with its
// defaults (as djpeg does), a row at a time into one row's memory, and nothing else.
#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

// libjpeg's header wants these first.
#include <jpeglib.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("Usage: decode_jpeg input.jpg\n", stderr);
        return 1;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> fp(std::fopen(argv[1], "rb"), std::fclose);
    if (!fp) {
        std::perror(argv[1]);
        return 1;
    }
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);  // an error ends the program
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, fp.get());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    std::vector<unsigned char> row(static_cast<size_t>(info.output_width) *
                                   static_cast<size_t>(info.output_components));
    unsigned checksum = 0;
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        checksum += row[info.output_scanline % row.size()];
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::printf("%u x %u, %u\n", info.output_width, info.output_height, checksum);
    return 0;
}

#!/usr/bin/python3
"""Writes JPEG and TIFF pictures of every kind chartpack reads into a folder, each beside the
PPM of the pixels it should give (NAME.jpg or NAME.tif, and NAME.ppm): JPEGs through Pillow
(the PPM from Pillow's own decoding, CMYK made RGB as (255 - C)(255 - K) / 255), TIFFs
through tifffile (the PPM from the stored samples by the reader's rules), and a few broken
files (NAME.bad.jpg, NAME.bad.tif).

    make_pictures.py FOLDER
"""
import os
import subprocess
import sys

import numpy as np
import tifffile
from PIL import Image

W, H = 61, 37  # odd sizes: no row ends on a byte, tile or block boundary
TALL = 1500  # rows of the tall pictures: many blocks of rows, read on several threads


def ppm(path, rgb):
    rgb = np.asarray(rgb, dtype=np.uint8)
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (rgb.shape[1], rgb.shape[0]) + rgb.tobytes())


def pattern(channels, top, height=H):
    y, x = np.mgrid[0:height, 0:W]
    planes = [(x * 7 + y * 3 + c * 11) % (top + 1) for c in range(channels)]
    return np.stack(planes, axis=-1).astype(np.uint16 if top > 255 else np.uint8)


def eight(s, bits):
    m = (1 << bits) - 1
    return ((s.astype(np.uint64) * 255 + m // 2) // m).astype(np.uint8)


def over_white(c, a, associated):
    c = c.astype(np.int64)
    a = a.astype(np.int64)
    if associated:
        return np.minimum(255, c + 255 - a).astype(np.uint8)
    return ((c * a + 255 * (255 - a) + 127) // 255).astype(np.uint8)


def jpegs(out):
    rgb = pattern(3, 255)
    image = Image.fromarray(rgb, "RGB")
    kinds = {
        "jpeg_rgb": (image, {"quality": 90}),
        "jpeg_progressive": (image, {"quality": 80, "progressive": True}),
        "jpeg_gray": (image.convert("L"), {}),
        "jpeg_cmyk": (image.convert("CMYK"), {}),
        "jpeg_subsampled": (image, {"quality": 70, "subsampling": 2}),
        "jpeg_tall": (Image.fromarray(pattern(3, 255, TALL), "RGB"), {"quality": 90}),
    }
    for name, (picture, options) in kinds.items():
        path = os.path.join(out, name + ".jpg")
        picture.save(path, **options)
        back = Image.open(path)
        if back.mode == "CMYK":
            c = np.asarray(back).astype(np.int64)
            k = c[..., 3:4]
            pixels = ((255 - c[..., :3]) * (255 - k) + 127) // 255
        else:
            pixels = np.asarray(back.convert("RGB"))
        ppm(os.path.join(out, name + ".ppm"), pixels)
    data = open(os.path.join(out, "jpeg_rgb.jpg"), "rb").read()
    open(os.path.join(out, "cut.bad.jpg"), "wb").write(data[: len(data) // 2])
    open(os.path.join(out, "header.bad.jpg"), "wb").write(data[:40])


def tiffs(out):
    def write(name, data, expected, **options):
        tifffile.imwrite(os.path.join(out, name + ".tif"), data, **options)
        ppm(os.path.join(out, name + ".ppm"), expected)

    gray8 = pattern(1, 255)[..., 0]
    write("tiff_gray8", gray8, np.stack([gray8] * 3, -1), photometric="minisblack")
    white = pattern(1, 255)[..., 0]
    write("tiff_miniswhite", white, np.stack([255 - white] * 3, -1), photometric="miniswhite")
    gray16 = pattern(1, 65535)[..., 0] * 37
    g = eight(gray16, 16)
    write("tiff_gray16", gray16, np.stack([g] * 3, -1), photometric="minisblack")
    bits1 = (pattern(1, 1)[..., 0]).astype(bool)
    g1 = np.where(bits1, 255, 0).astype(np.uint8)
    write("tiff_gray1", bits1, np.stack([g1] * 3, -1), photometric="minisblack")
    rgb8 = pattern(3, 255)
    write("tiff_rgb8", rgb8, rgb8, photometric="rgb")
    plain = os.path.join(out, "tiff_rgb8.tif")
    for name, method in (("lzw", "lzw"), ("deflate", "zip"), ("packbits", "packbits")):  # by libtiff's tiffcp
        subprocess.run(["tiffcp", "-c", method, plain, os.path.join(out, "tiff_rgb8_%s.tif" % name)], check=True)
        ppm(os.path.join(out, "tiff_rgb8_%s.ppm" % name), rgb8)
    # tall ones in strips of 7 rows: rows read where they lie (uncompressed, RGB as it is or
    # gray made RGB) or decoded in order (Deflate); "few": colours few enough to keep
    tall = pattern(3, 255, TALL)
    few = (tall // 64 * 64).astype(np.uint8)
    for name, data, options in (("rgb8", tall, {"photometric": "rgb"}), ("few", few, {"photometric": "rgb"}),
                                ("deflate", tall, {"photometric": "rgb", "compression": "zlib"}),
                                ("few_deflate", few, {"photometric": "rgb", "compression": "zlib"})):
        write("tiff_tall_" + name, data, data, rowsperstrip=7, **options)
    gray_tall = tall[..., 0]
    write("tiff_tall_gray8", gray_tall, np.stack([gray_tall] * 3, -1), photometric="minisblack", rowsperstrip=7)
    jpeg_tiff = os.path.join(out, "tiff_ycbcr_jpeg.tif")  # YCbCr under JPEG: lossy, so Pillow's decoding
    subprocess.run(["tiffcp", "-c", "jpeg:90", "-r", "16", plain, jpeg_tiff], check=True)
    ppm(os.path.join(out, "tiff_ycbcr_jpeg.ppm"), np.asarray(Image.open(jpeg_tiff).convert("RGB")))
    write("tiff_rgb8_planes", np.moveaxis(rgb8, -1, 0), rgb8, photometric="rgb", planarconfig="separate")
    write("tiff_rgb8_tiles", rgb8, rgb8, photometric="rgb", tile=(16, 16))
    write("tiff_rgb8_big", rgb8, rgb8, photometric="rgb", bigtiff=True)
    rgb16 = pattern(3, 65535) * 91
    write("tiff_rgb16", rgb16, eight(rgb16, 16), photometric="rgb")
    rgba = pattern(4, 255)
    write("tiff_rgba", rgba, over_white(rgba[..., :3], rgba[..., 3:4], False), photometric="rgb",
          extrasamples=["unassalpha"])
    premultiplied = rgba.copy()
    premultiplied[..., :3] = (rgba[..., :3].astype(np.int64) * rgba[..., 3:4] // 255).astype(np.uint8)
    write("tiff_rgba_associated", premultiplied, over_white(premultiplied[..., :3], premultiplied[..., 3:4], True),
          photometric="rgb", extrasamples=["assocalpha"])
    extra = pattern(5, 255)  # an unspecified extra sample, then alpha: the alpha counts
    write("tiff_rgb_extra_alpha", extra, over_white(extra[..., :3], extra[..., 4:5], False), photometric="rgb",
          extrasamples=["unspecified", "unassalpha"])
    indices = pattern(1, 99)[..., 0]
    colours = (np.arange(256 * 3, dtype=np.uint32).reshape(3, 256) * 1361 % 65536).astype(np.uint16)
    rgb_of = ((colours.astype(np.uint64) * 255 + 32767) // 65535).astype(np.uint8)
    write("tiff_palette8", indices, np.stack([rgb_of[c][indices] for c in range(3)], -1), photometric="palette",
          colormap=colours)
    floats = gray8.astype(np.float32)
    tifffile.imwrite(os.path.join(out, "float.bad.tif"), floats)
    tifffile.imwrite(os.path.join(out, "signed.bad.tif"), gray8.astype(np.int8))
    tifffile.imwrite(os.path.join(out, "cmyk.bad.tif"), pattern(4, 255), photometric="separated")
    data = open(os.path.join(out, "tiff_rgb8.tif"), "rb").read()
    open(os.path.join(out, "cut.bad.tif"), "wb").write(data[: len(data) // 3])


if __name__ == "__main__":
    jpegs(sys.argv[1])
    tiffs(sys.argv[1])

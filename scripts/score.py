#!/usr/bin/python3
"""How close a picture is to its photograph: PSNR (dB) and SSIM.

Usage: score.py PHOTO PICTURE

Prints "<psnr>\t<ssim>". The convention of the colour tracers we compare
with: both images in 8-bit RGB (an alpha channel composited over white),
sizes equal (a mismatch is an error, exit 2, never a resize); PSNR =
10 log10(255^2 / MSE) with the MSE over all pixels and the three channels
("inf" for identical images); SSIM from scikit-image on the RGB array
(7 x 7 uniform window, K1 0.01, K2 0.03, data range 255), the mean of the
channels. Needs Debian's python3-numpy, python3-pil and python3-skimage.
"""
import sys

import numpy as np
from PIL import Image
from skimage.metrics import structural_similarity


def rgb(path):
    image = Image.open(path)
    image.load()
    if image.mode in ("RGBA", "LA", "PA") or (image.mode == "P" and "transparency" in image.info):
        white = Image.new("RGBA", image.size, (255, 255, 255, 255))
        image = Image.alpha_composite(white, image.convert("RGBA"))
    return np.asarray(image.convert("RGB"), dtype=np.uint8)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    try:
        photo, picture = rgb(argv[1]), rgb(argv[2])
        if photo.shape != picture.shape:
            raise ValueError("%s is %dx%d, %s is %dx%d" % (argv[1], photo.shape[1], photo.shape[0], argv[2],
                                                           picture.shape[1], picture.shape[0]))
    except (OSError, ValueError) as error:
        sys.stderr.write("score.py: %s\n" % error)
        return 2
    diff = photo.astype(np.float64) - picture.astype(np.float64)
    mse = float(np.mean(diff * diff))
    psnr = float("inf") if mse == 0.0 else 10.0 * np.log10(255.0 * 255.0 / mse)
    ssim = float(structural_similarity(photo, picture, channel_axis=2, data_range=255))
    print("%.4f\t%.5f" % (psnr, ssim))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

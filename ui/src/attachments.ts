// Files attached to a message: images re-encoded as JPEG until their data
// URL fits, text files read whole as UTF-8.

import type { Attachment } from "./contract";

export const MAX_ATTACHMENTS = 8;
export const MAX_IMAGES = 3;
export const MAX_IMAGE_DATA_URL_CHARS = 125_000;
export const MAX_TEXT_ATTACHMENT_BYTES = 60_000;
const FIRST_SIDE_LIMIT = 1600;
const TRIES = 8;
const JPEG_QUALITY = 0.8;

export type Refusal = "attach_too_many" | "attach_too_large" | "attach_unreadable";

const IMAGE_TYPE = /^image\/(png|jpe?g|gif|webp|bmp)$/;

export function is_image(file: { type: string }): boolean {
  return IMAGE_TYPE.test(file.type);
}

/** The side limits of the encoder's tries: 1600, then each 0.75 of the one
 *  before, rounded halves up. */
export function side_limits(): number[] {
  const limits = [FIRST_SIDE_LIMIT];
  while (limits.length < TRIES) limits.push(Math.round(limits[limits.length - 1]! * 0.75));
  return limits;
}

/** The drawn size of a W × H picture under a side limit: never enlarged,
 *  rounded halves up, at least 1. */
export function scaled_size(width: number, height: number, limit: number): { width: number; height: number } {
  const scale = Math.min(1, limit / Math.max(width, height));
  return {
    width: Math.max(1, Math.round(width * scale)),
    height: Math.max(1, Math.round(height * scale)),
  };
}

class AttachError extends Error {
  constructor(readonly refusal: Refusal) {
    super(refusal);
  }
}

/** The JPEG data URL of an image file, at most MAX_IMAGE_DATA_URL_CHARS
 *  long; fails with `attach_too_large` or `attach_unreadable`. Every try
 *  draws from the decoded picture, on white. */
export async function encode_image_attachment(file: Blob): Promise<string> {
  let picture: ImageBitmap;
  try {
    picture = await createImageBitmap(file);
  } catch {
    throw new AttachError("attach_unreadable");
  }
  try {
    for (const limit of side_limits()) {
      const { width, height } = scaled_size(picture.width, picture.height, limit);
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext("2d");
      if (!context) break;
      context.fillStyle = "#fff";
      context.fillRect(0, 0, width, height);
      context.drawImage(picture, 0, 0, width, height);
      const url = canvas.toDataURL("image/jpeg", JPEG_QUALITY);
      if (url.length <= MAX_IMAGE_DATA_URL_CHARS) return url;
    }
  } finally {
    picture.close();
  }
  throw new AttachError("attach_too_large");
}

async function read_text(file: Blob): Promise<string> {
  let text: string;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(await file.arrayBuffer());
  } catch {
    throw new AttachError("attach_unreadable");
  }
  if (text.includes("\0")) throw new AttachError("attach_unreadable");
  return text;
}

export interface AddResult {
  list: Attachment[];
  refusal: Refusal | null;
}

/** The list followed by the files that pass the limits, in their order, and
 *  the last refusal of this add. */
export async function add_attachment_files(current: readonly Attachment[], files: readonly File[]): Promise<AddResult> {
  const list = [...current];
  let refusal: Refusal | null = null;
  for (const file of files) {
    if (list.length >= MAX_ATTACHMENTS) {
      refusal = "attach_too_many";
      break;
    }
    try {
      if (is_image(file)) {
        if (list.filter((a) => a.kind === "image").length >= MAX_IMAGES) {
          refusal = "attach_too_many";
          continue;
        }
        list.push({ kind: "image", name: file.name || "image", data: await encode_image_attachment(file) });
      } else if (file.size > MAX_TEXT_ATTACHMENT_BYTES) {
        refusal = "attach_too_large";
      } else {
        list.push({ kind: "text", name: file.name, data: await read_text(file) });
      }
    } catch (error) {
      refusal = error instanceof AttachError ? error.refusal : "attach_unreadable";
    }
  }
  return { list, refusal };
}

#!/usr/bin/env python3
"""Writes the seed corpora of fuzz/corpus/<target>/ from the shapes the
program meets: replies of the relays, manifests, .env files, picture heads
and packages. Run again after changing a shape; the files are kept in git."""
import io
import json
import os
import struct
import zipfile
import zlib

here = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(here, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode('utf-8')
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def chat(content):
    return json.dumps({"id": "chatcmpl-1", "object": "chat.completion",
                       "choices": [{"index": 0, "message": {"role": "assistant", "content": content},
                                    "finish_reason": "stop"}]}, ensure_ascii=False)


# --- streamed replies (server-sent events) --------------------------------
def chunk(delta):
    return "data: " + json.dumps({"id": "chatcmpl-1", "object": "chat.completion.chunk",
                                  "choices": [{"index": 0, "delta": delta}]}, ensure_ascii=False) + "\n\n"


event_streams = {
    'progress_then_link': chunk({"role": "assistant"}) + chunk({"content": "> 🎨 生成中...\n"})
    + chunk({"content": "> 35.5%\n\n"}) + chunk({"content": "好了\n\n![image](https://img.test/a.png)"})
    + "data: [DONE]\n\n",
    'crlf_multiline': ": keep-alive\r\n\r\nevent: message\r\nid: 3\r\ndata: {\"choices\":[{\"delta\":\r\n"
    "data: {\"content\":\"a\\\"b\\u00e9\"}}]}\r\n\r\ndata: [DONE]\r\n\r\n",
    'cr_only': "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\r\rdata: [DONE]\r\r",
    'images': chunk({"content": "已生成。"}) + chunk({"images": [{"type": "image_url", "image_url": {
        "url": "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg=="}}]})
    + "data: [DONE]\n\n",
    'error': chunk({"content": "> 1%\n"}) + "data: {\"error\":{\"message\":\"上游超时\",\"code\":504}}\n\n",
    'message_chunk': "data: {\"choices\":[{\"delta\":{},\"message\":{\"content\":\"m\"}}]}\n\n",
    'no_done_cut': chunk({"content": "好了"}) + "data: {\"choices\":[{\"delta\":{\"content\":\"![a](https://i.test/x",
}
for name, text in event_streams.items():
    put('event_stream', name, text)

# --- replies -------------------------------------------------------------
replies = {
    'markdown': chat("好的，这是图片：\n\n![image](https://img.test/out/cat.png)\n"),
    'markdown_two': chat("![a](https://img.test/a.png) ![b](http://img.test/b.JPG?sig=1)"),
    'bare_links': chat("Here: https://cdn.test/x/y.webp and https://cdn.test/z.gif?size=2 done"),
    'parts': chat([{"type": "text", "text": "done"},
                   {"type": "image_url", "image_url": {"url": "https://img.test/a/cat.JPG?x=1"}},
                   {"type": "output_image", "image_url": "https://img.test/b/"}]),
    'output_text': chat([{"type": "output_text", "text": "![x](https://i.test/x.jpeg)"}]),
    'object': chat({"url": "https://img.test/one.png", "text": "one"}),
    'object_keys': chat({"imageUrl": " https://img.test/two.webp ", "outputUrl": "x"}),
    'data_images': json.dumps({"created": 1, "data": [{"url": "https://img.test/d.png"},
                                                       {"b64_json": "iVBORw0KGgo="}]}),
    'data_text': json.dumps({"data": [{"type": "text", "text": "from data"}]}),
    'number': chat(42.5),
    'bool': chat(True),
    'null': chat(None),
    'error': json.dumps({"error": {"message": "slow down", "type": "rate"}}),
    'error_plain': json.dumps({"message": "upstream down"}),
    'error_string': json.dumps({"error": "bad key"}),
    'scalar': '"just a string"',
    'array': '[1,2,3]',
    'surrogate': '{"choices":[{"message":{"content":"\\ud800 ![a](https://x.test/\\udc00.png)"}}]}',
    'nul': chat("a\u0000b https://x.test/n.png"),
    'unicode_space': chat("\u3000https://x.test/\u2028a.png\u00a0![b](https://x.test/b.gif)\ufeff"),
    'not_json': 'Bad Gateway',
    'deep': '[' * 40 + ']' * 40,
    'exponent': chat([{"type": "text", "text": 1e308}, {"type": "text", "text": -0.0}]),
}
for name, body in replies.items():
    put('reply', name, body)

# --- manifests -------------------------------------------------------------
manifests = {
    'full': json.dumps({"version": "1.3.0", "downloadUrl": "https://dl.test/Qyv_Tamblor_1.3.0.zip",
                        "releaseNotes": "修复了若干问题", "isForced": False,
                        "sha256": "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"}),
    'minimal': '{"version":"1.2.3"}',
    'forced': '{"version":"2.0","downloadUrl":"https://dl.test/setup.exe","isForced":true}',
    'wrong_type': '{"version":1.3,"isForced":"yes"}',
    'nulls': '{"version":null,"downloadUrl":null,"releaseNotes":null,"isForced":null,"sha256":null}',
    'latin1': '{"version":"1.2.10","releaseNotes":"caf\xe9"}\n--\napplication/json; charset=iso-8859-1\n--\n1.2.9',
    'charset_quoted': '{"version":"1.2.2"}\n--\ntext/plain; charset="utf-16"\n--\n1.2.2.0',
    'unknown_charset': '{"version":"1"}\n--\napplication/json; charset=x-none\n--\nv1.2',
    'versions': '{"version":"v1.2.3-beta.4"}\n--\n\n--\n1.2.3.4.5.6.7.8',
    'overflow': '{"version":"9223372036854775807.9223372036854775808"}',
    'empty_component': '{"version":"1..2"}\n--\n\n--\n.1',
    'array': '[{"version":"1.3.0"}]',
}
for name, body in manifests.items():
    put('manifest', name, body.encode('latin-1') if name == 'latin1' else body)

# --- .env files -------------------------------------------------------------
envs = {
    'example': "# Qyv_Tamblor settings\nOPENAI_API_KEY=sk-test-1234567890abcdef\n"
               "OPENAI_BASE_URL=https://relay.test/v1\nOPENAI_IMAGE_MODEL=gpt-image-2\n",
    'crlf': "OPENAI_API_KEY = your-api-key-here\r\nOPENAI_BASE_URL=\r\n\r\n",
    'cr': "A=1\rB=2\r#C=3\r =4\r",
    'bom': "\ufeffOPENAI_API_KEY=\u3000sk-abc\u3000\n",
    'spaces': "  KEY  =  value with spaces  \n=novalue\nnoequals\n#comment=1\n KEY2=a=b=c",
    'unicode': "名字=值\n\u2028KEY=\u0085v\u0085\n",
}
for name, body in envs.items():
    put('env_config', name, body)
put('env_config', 'bad_utf8', b"OPENAI_API_KEY=\xff\xfe\n")
put('env_config', 'nul', b"A=\x00b\nB=c\x00\n")

# --- picture heads and names ---------------------------------------------------
heads = {
    'png': b'\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR',
    'jpeg': b'\xff\xd8\xff\xe0\x00\x10JFIF\x00',
    'gif': b'GIF89a\x01\x00\x01\x00\x80\x00',
    'bmp': b'BM6\x00\x00\x00\x00\x00\x00\x006\x00',
    'webp': b'RIFF\x24\x00\x00\x00WEBPVP8 ',
    'wave': b'RIFF\x24\x00\x00\x00WAVEfmt ',
    'heic': b'\x00\x00\x00\x18ftypheic\x00\x00',
    'avif': b'\x00\x00\x00\x1cftypavif\x00\x00',
    'mif1': b'\x00\x00\x00\x1cftypMIF1\x00\x00',
}
metas = [
    ('image/png', 'cat.png', 'https://img.test/a/cat.png'),
    ('image/jpeg; charset=binary', '', 'https://img.test/a/photo%2Fx.jpeg?x=1'),
    ('', 'CON.png', 'https://img.test/'),
    ('IMAGE/WEBP', 'a<b>:c"d|e?f*.gif', 'https://img.test/LPT1'),
    ('', '..', ''),
    ('text/html', ' ', 'not a url'),
    ('', 'com\u00b9 .heif', 'https://img.test/%E5%9B%BE.avif'),
]
for name, head in heads.items():
    for i, (ctype, suggested, url) in enumerate(metas):
        if i % 3 == list(heads).index(name) % 3:
            put('image_naming', f'{name}_{i}', head + b'\n--\n' + '\n--\n'.join([ctype, suggested, url]).encode())
put('image_naming', 'empty_fields', b'\n--\n\n--\n\n--\n')

# --- packages --------------------------------------------------------------------
def package(entries, unix=False):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_DEFLATED
            if unix:
                info.create_system = 3
                info.external_attr = (0o100755 if not name.endswith('/') else 0o040755) << 16
            z.writestr(info, data)
    return buf.getvalue()


put('updater_archive', 'package', package([('Qyv_Tamblor/', b''), ('Qyv_Tamblor/Qyv_Tamblor.exe', b'MZ' + b'\0' * 64),
                                          ('Qyv_Tamblor/data/qml.dat', b'x' * 300), ('Qyv_Tamblor/.env', b'A=1')], unix=True))
put('updater_archive', 'flat', package([('Qyv_Tamblor.exe', b'MZ'), ('readme.txt', '说明'.encode())]))
put('updater_archive', 'dotdot', package([('../evil.txt', b'x')]))
put('updater_archive', 'absolute', package([('/tmp/evil.txt', b'x')]))
put('updater_archive', 'backslash', package([('a\\..\\..\\evil.txt', b'x')]))
put('updater_archive', 'drive', package([('C:evil.txt', b'x')]))
put('updater_archive', 'file_then_folder', package([('a', b'x'), ('a/b', b'y')]))
put('updater_archive', 'dot', package([('.', b'x'), ('./b', b'y')]))
def symlink_package():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w') as z:
        info = zipfile.ZipInfo('link')
        info.create_system = 3
        info.external_attr = 0o120777 << 16
        z.writestr(info, b'../../outside')
        z.writestr('link/inside.txt', b'x')
    return buf.getvalue()


put('updater_archive', 'symlink', symlink_package())
put('updater_archive', 'name_only', b'a/../../b\n')
put('updater_archive', 'empty_zip', package([]))

# --- data addresses ------------------------------------------------------------
import base64
import sqlite3
import tempfile

png_1x1 = base64.b64decode('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==')
gif_1x1 = base64.b64decode('R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==')
jpeg_head = b'\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9'
b64 = lambda data: base64.b64encode(data).decode()
data_images = {
    'png': 'data:image/png;base64,' + b64(png_1x1),
    'lying_type': 'data:image/jpeg;base64,' + b64(png_1x1),
    'no_padding': 'data:image/gif;base64,' + b64(gif_1x1).rstrip('='),
    'white_space': 'data:IMAGE/PNG;BASE64,' + ' \n'.join(b64(png_1x1)[i:i + 8] for i in range(0, 96, 8)),
    'not_an_image': 'data:image/png;base64,' + b64(b'hello, not a picture'),
    'url_safe': 'data:image/png;base64,' + base64.urlsafe_b64encode(png_1x1 + b'\xfb\xff').decode(),
    'bad_fill': 'data:image/png;base64,iVBO=w0K',
    'markdown': '好的 ![图](data:image/png;base64,' + b64(png_1x1) + ') 以及 data:image/gif;base64,' + b64(gif_1x1) + ' 完',
    'glued': 'xdata:image/png;base64,' + b64(png_1x1) + ' ![a](data:image/jpeg;base64,' + b64(jpeg_head) + ')',
    'json_body': '{"choices":[{"message":{"content":"' + b64(png_1x1 * 3).replace('/', '\\/') + '"}}],"x":"'
                 + b64(gif_1x1 * 4) + '"}',
    'reference': '"\\u0001k:0\\u0001" \u0001k:12\u0001 \u0001k:\u0001',
    'empty_payload': 'data:image/png;base64,',
}
for name, text in data_images.items():
    put('data_image', name, text)

# --- history databases -------------------------------------------------------------
first_schema = [
    "CREATE TABLE conversations( id INTEGER PRIMARY KEY, title TEXT NOT NULL, created_at INTEGER NOT NULL,"
    " updated_at INTEGER NOT NULL)",
    "CREATE INDEX conversations_by_update ON conversations(updated_at)",
    "CREATE TABLE messages( id INTEGER PRIMARY KEY,"
    " conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE, position INTEGER NOT NULL,"
    " role TEXT NOT NULL CHECK (role IN ('user', 'bot')), text TEXT NOT NULL, aspect_ratio TEXT NOT NULL,"
    " timestamp INTEGER NOT NULL, UNIQUE (conversation_id, position))",
    "CREATE TABLE pictures( digest TEXT PRIMARY KEY, file_name TEXT NOT NULL, mime_type TEXT NOT NULL,"
    " byte_size INTEGER NOT NULL)",
    "CREATE TABLE message_images( message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,"
    " kind TEXT NOT NULL CHECK (kind IN ('generated', 'local')), position INTEGER NOT NULL, url TEXT NOT NULL,"
    " name TEXT NOT NULL, mime_type TEXT NOT NULL, digest TEXT REFERENCES pictures(digest),"
    " PRIMARY KEY (message_id, kind, position))",
    "CREATE INDEX message_images_by_url ON message_images(url)",
    "CREATE INDEX message_images_by_digest ON message_images(digest)",
]
second_schema = [
    "ALTER TABLE conversations ADD COLUMN message_count INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE conversations ADD COLUMN picture_count INTEGER NOT NULL DEFAULT 0",
]


def database(version, rows=True, odd=False):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, 'history.sqlite3')
        db = sqlite3.connect(path)
        for statement in first_schema + (second_schema if version >= 2 else []):
            db.execute(statement)
        if rows:
            db.execute("INSERT INTO conversations(id, title, created_at, updated_at) VALUES (1, '一只猫', 1700000000000,"
                       " 1700000005000)")
            db.execute("INSERT INTO messages VALUES (1, 1, 0, 'user', '画一只猫', '1:1', 1700000000000)")
            db.execute("INSERT INTO messages VALUES (2, 1, 1, 'bot', '已完成图片生成', '1:1', 1700000005000)")
            digest = 'a' * 64
            db.execute("INSERT INTO pictures VALUES (?, ?, 'image/png', 68)",
                       (digest, digest + ('/../../../etc/passwd' if odd else '.png')))
            db.execute("INSERT INTO message_images VALUES (2, 'generated', 0, 'https://img.test/cat.png', 'cat.png',"
                       " 'image/png', ?)", (digest,))
            db.execute("INSERT INTO message_images VALUES (1, 'local', 0, '', 'ref.png', 'image/png', NULL)")
            if odd:
                db.execute("INSERT INTO conversations(id, title, created_at, updated_at) VALUES"
                           " (-9223372036854775808, x'00ff', 9223372036854775807, -1)")
                db.execute("INSERT INTO messages VALUES (3, -9223372036854775808, -5, 'bot', x'c328', '', 0)")
            if version >= 2:
                db.execute("UPDATE conversations SET message_count = 2, picture_count = 1 WHERE id = 1")
        db.execute(f"PRAGMA user_version={version}")
        db.commit()
        db.close()
        with open(path, 'rb') as f:
            return f.read()


current = database(2)
put('history_store', 'current', current)
put('history_store', 'current_odd', database(2, odd=True))
put('history_store', 'first_schema', database(1))
put('history_store', 'empty_current', database(2, rows=False))
put('history_store', 'newer', database(3, rows=False))
put('history_store', 'truncated', current[:len(current) // 2])
put('history_store', 'damaged_page', current[:2048] + b'\xde\xad' * 512 + current[3072:])
put('history_store', 'header_only', b'SQLite format 3\x00')
put('history_store', 'not_a_database', 'OPENAI_API_KEY=sk-1\n')
put('history_store', 'empty', b'')

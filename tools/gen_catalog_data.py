#!/usr/bin/env python3
"""Writes the built-in catalog documents and the last-resort store table.

    python3 tools/gen_catalog_data.py

Reads the store tables in tools/catalog_data/ and the product line-up below,
checks every store number against the public store list copied into
tools/catalog_data/retail-stores/, and writes
    data/stores/<code>.json      StoreData documents (no sg document)
    data/products/<code>.json    ProductData documents, one per area
    src/catalog/fallback_stores.cpp
Run by hand after changing a table; the build only embeds the results.
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
TABLES = os.path.join(ROOT, "tools", "catalog_data")

AREAS = ["cn", "hk", "jp", "sg", "us", "uk", "au"]
LOCALES = {"cn": "zh_CN", "hk": "zh_HK", "jp": "ja_JP", "sg": "en_SG",
           "us": "en_US", "uk": "en_GB", "au": "en_AU"}

# ---------------------------------------------------------------- stores

STORE_DATES = {"cn": "2025-01-27 12:00:00", "hk": "2025-09-10 22:05:05",
               "jp": "2025-01-27 12:00:00", "us": "2025-01-27 12:00:00",
               "uk": "2025-01-27 12:00:00", "au": "2025-01-27 12:00:00"}
STORE_COUNTS = {"cn": 46, "hk": 6, "jp": 10, "us": 271, "uk": 40, "au": 22}
FALLBACK_COUNTS = {"zh_CN": 45, "zh_HK": 5, "ja_JP": 9, "en_SG": 3, "en_US": 62, "en_GB": 30,
                   "en_AU": 18}
# The public list of each area's open stores that the tables are checked against.
REFERENCE = os.path.join(TABLES, "retail-stores")


def rows(name):
    out = []
    with open(os.path.join(TABLES, name), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            out.append([c.strip() for c in line.split("|")])
    return out


def reference_numbers(code):
    with open(os.path.join(REFERENCE, code + ".jsonl"), encoding="utf-8") as f:
        return {json.loads(line)["StoreNumber"] for line in f if line.strip()}


def area_stores():
    """Store lists per area, in table order. hk rows show the store name alone,
    the others the city, "-" and the store name."""
    stores = {}
    for code in STORE_COUNTS:
        lst = []
        for number, name, province, city, postal in rows("stores_%s.txt" % code):
            display = name if code == "hk" else "%s-%s" % (city, name)
            lst.append({"StoreNumber": number, "CityStoreName": display,
                        "Province": province, "City": city, "District": postal})
        stores[code] = lst
    return stores


def fallback_table():
    """The last-resort lists, each row a store number and a Chinese display name."""
    table = {}
    for locale, number, name in rows("fallback_stores.txt"):
        table.setdefault(locale, []).append((number, name))
    return table


def check_numbers(stores, table):
    """Every number must be one of its area's open stores."""
    area_of = {locale: code for code, locale in LOCALES.items()}
    for code, lst in stores.items():
        unknown = [s["StoreNumber"] for s in lst
                   if s["StoreNumber"] not in reference_numbers(code)]
        if unknown:
            sys.exit("%s: no such store: %s" % (code, " ".join(unknown)))
    for locale, lst in table.items():
        unknown = [n for n, _ in lst if n not in reference_numbers(area_of[locale])]
        if unknown:
            sys.exit("%s: no such store: %s" % (locale, " ".join(unknown)))


# ---------------------------------------------------------------- products

PRODUCT_DATE = "2026-09-12 21:03:20"
# Part-number region suffix of each area's online store.
SUFFIX = {"cn": "CH/A", "hk": "ZA/A", "jp": "J/A", "sg": "ZP/A", "us": "LL/A", "uk": "B/A",
          "au": "X/A"}
WATCH_LABEL = {"midnight": "午夜色", "starlight": "星光色", "space_gray": "深空灰色",
               "nightblue": "夜蓝色", "natural": "原色", "black": "黑色",
               "lightgold": "浅金色", "darkbronze": "深古铜色"}
WATCH_SLUG = {"space_gray": "space-gray", "nightblue": "night-blue", "lightgold": "light-gold",
              "darkbronze": "dark-bronze"}
MATERIAL_LABEL = {"aluminum": "铝金属", "titanium": "钛金属"}
CONNECTION_LABEL = {"gps": "GPS", "gpscell": "GPS + 蜂窝网络"}
BAND = {"space_gray": "black-braided-solo-loop", "starlight": "starlight-sport-band",
        "midnight": "midnight-sport-band", "nightblue": "deep-blue-sport-loop",
        "natural": "natural-milanese-loop", "black": "black-link-bracelet",
        "lightgold": "light-blush-sport-band", "darkbronze": "dark-bronze-leather-link"}

# Part numbers fixed by hand (everything else is derived, see part_number).
FIXED_PARTS = {("cn", "iPhone 16", "128GB", "黑色"): "MYEV3CH/A",
               ("cn", "Apple Watch Series 12", "46mm", "aluminum/space_gray/gpscell"): "MJK64CH/B"}

PART_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789"


def part_number(area, key, taken):
    fixed = FIXED_PARTS.get((area,) + key)
    if fixed:
        return fixed
    salt = 0
    while True:
        h = hashlib.sha256(("%s|%s|%d" % (area, "|".join(key), salt)).encode()).digest()
        body = "M" + "".join(PART_ALPHABET[b % len(PART_ALPHABET)] for b in h[:3]) + "3"
        code = body + SUFFIX[area]
        if code not in taken and code not in FIXED_PARTS.values():
            return code
        salt += 1


def phones():
    """(group, model, capacity, colour, type) in group order."""
    out = []
    for cap in ("256GB", "512GB"):
        for color in ("黑色", "白色", "蓝色", "绿色"):
            out.append(("iPhone Duo", "iPhone Duo", cap, color, "iphoneduo"))
    for model, typ in (("iPhone 18 Pro", "iphone18pro"), ("iPhone 18 Pro Max", "iphone18promax")):
        for cap in ("256GB", "512GB", "1TB", "2TB"):
            for color in ("银色", "蓝色", "日落橙色", "深空黑色"):
                out.append(("iPhone 18 Pro", model, cap, color, typ))
    for color in ("黑色", "白色", "粉色", "深青色", "群青色"):
        out.append(("iPhone 16", "iPhone 16", "128GB", color, "iphone16"))
    return out


def watches():
    """(group, type, base path, size, material, colour code, connection, band suffix)."""
    out = []
    s12 = "/shop/buy-watch/apple-watch"
    for size in ("42mm", "46mm"):
        for color in ("space_gray", "starlight", "midnight", "nightblue"):
            for conn in ("gps", "gpscell"):
                out.append(("Apple Watch Series 12", "watchs12", s12, size, "aluminum", color, conn, ""))
        for color in ("natural", "black", "lightgold", "darkbronze"):
            out.append(("Apple Watch Series 12", "watchs12", s12, size, "titanium", color, "gpscell", ""))
    se = "/shop/buy-watch/apple-watch-se"
    for size in ("40mm", "44mm"):
        for color in ("midnight", "starlight"):
            for conn in ("gps", "gpscell"):
                out.append(("Apple Watch SE 3", "watchse3", se, size, "aluminum", color, conn, "-se"))
    ultra = "/shop/buy-watch/apple-watch-ultra"
    for color in ("natural", "black"):
        out.append(("Apple Watch Ultra 4", "watchultra4", ultra, "49mm", "titanium", color, "gpscell", ""))
    return out


def product_document(area):
    groups = {}
    taken = set()

    def add(group, item):
        taken.add(item["Code"])
        groups.setdefault(group, []).append(item)

    for group, model, cap, color, typ in phones():
        code = part_number(area, (model, cap, color), taken)
        add(group, {"Model": model, "Capacity": cap, "Color": color, "Code": code,
                    "Type": typ, "PurchasePath": ""})
    for group, typ, base, size, material, color, conn, tail in watches():
        code = part_number(area, (group, size, "%s/%s/%s" % (material, color, conn)), taken)
        # The US store spells the material "aluminum", the others "aluminium".
        spelled = "aluminium" if material == "aluminum" and area != "us" else material
        band = BAND[color] if typ != "watchultra4" else color + "-trail-loop-m-l"
        slug = "%s-%s-%s-%s-%s%s" % (size, "cellular" if conn == "gpscell" else conn,
                                     WATCH_SLUG.get(color, color), spelled, band, tail)
        label = " · ".join((MATERIAL_LABEL[material], WATCH_LABEL[color], CONNECTION_LABEL[conn]))
        add(group, {"Model": group, "Capacity": size, "Color": label, "Code": code, "Type": typ,
                    "PurchasePath": base + "/" + slug})
    return {"update_time": PRODUCT_DATE, "area_code": area, "products": groups}


# ---------------------------------------------------------------- output

def write_json(path, doc):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, indent=2)
        f.write("\n")


def cpp_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_fallback(table):
    lines = [
        "// Generated by tools/gen_catalog_data.py. Do not edit.",
        "#include \"catalog/builtin_data.h\"",
        "",
        "namespace tingchao {",
        "",
        "const std::map<std::string, std::vector<Store>>& fallbackStores() {",
        "  static const std::map<std::string, std::vector<Store>> table = {",
    ]
    for locale in ("zh_CN", "zh_HK", "ja_JP", "en_SG", "en_US", "en_GB", "en_AU"):
        lines.append("      {%s," % cpp_string(locale))
        lines.append("       {")
        for number, name in table[locale]:
            lines.append("           {%s, %s, \"\", \"\", \"\"}," % (cpp_string(number), cpp_string(name)))
        lines.append("       }},")
    lines += ["  };", "  return table;", "}", "", "}  // namespace tingchao", ""]
    path = os.path.join(ROOT, "src", "catalog", "fallback_stores.cpp")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    if shutil.which("clang-format"):
        subprocess.run(["clang-format", "-i", path], check=True)
    else:
        print("clang-format not found: format %s before committing" % path)


def main():
    stores = area_stores()
    table = fallback_table()
    check_numbers(stores, table)
    for code, count in STORE_COUNTS.items():
        numbers = [s["StoreNumber"] for s in stores[code]]
        if len(numbers) != count or len(set(numbers)) != count:
            sys.exit("%s: %d stores, %d numbers" % (code, len(numbers), len(set(numbers))))
        write_json(os.path.join(ROOT, "data", "stores", code + ".json"),
                   {"update_time": STORE_DATES[code], "area_code": code, "stores": stores[code]})
    for code in AREAS:
        doc = product_document(code)
        n = sum(len(v) for v in doc["products"].values())
        codes = {p["Code"] for v in doc["products"].values() for p in v}
        if n != 79 or len(codes) != 79:
            sys.exit("%s: %d variants, %d codes" % (code, n, len(codes)))
        write_json(os.path.join(ROOT, "data", "products", code + ".json"), doc)
    for locale, want in FALLBACK_COUNTS.items():
        numbers = {n for n, _ in table.get(locale, [])}
        if len(table.get(locale, [])) != want or len(numbers) != want:
            sys.exit("%s: %d last-resort stores, %d numbers"
                     % (locale, len(table.get(locale, [])), len(numbers)))
    write_fallback(table)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the built-in catalog documents and the last-resort store table.

    python3 tools/gen_catalog_data.py

Reads the store tables in tools/catalog_data/ and the product line-up below,
and writes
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
STORE_COUNTS = {"cn": 49, "hk": 6, "jp": 11, "us": 274, "uk": 40, "au": 22}


def rows(name):
    out = []
    with open(os.path.join(TABLES, name), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            out.append([c.strip() for c in line.split("|")])
    return out


def numbered_stores():
    """Store lists per area; areas whose table has no numbers get numbers from
    a pool that skips every number used elsewhere."""
    stores = {}
    used = set()
    for code in ("cn", "hk", "jp"):
        lst = []
        for number, name, province, city, postal in rows("stores_%s.txt" % code):
            display = name if code == "hk" else "%s-%s" % (city, name)
            lst.append({"StoreNumber": number, "CityStoreName": display,
                        "Province": province, "City": city, "District": postal})
            used.add(number)
        stores[code] = lst
    used.update(n for n, _ in SG_FALLBACK)
    pool = (("us", 2), ("uk", 160), ("au", 230))
    for code, start in pool:
        lst = []
        n = start
        for province, city, name, postal in rows("stores_%s.txt" % code):
            while "R%03d" % n in used:
                n += 1
            number = "R%03d" % n
            used.add(number)
            lst.append({"StoreNumber": number, "CityStoreName": "%s-%s" % (city, name),
                        "Province": province, "City": city, "District": postal})
        stores[code] = lst
    return stores


# The en_SG entry of the last-resort table, exactly so.
SG_FALLBACK = [("R360", "新加坡-乌节路"), ("R606", "新加坡-滨海湾金沙"), ("R673", "新加坡-Jewel")]

HK_ZH = {"ifc mall": "ifc mall", "Causeway Bay": "铜锣湾", "Festival Walk": "又一城",
         "Canton Road": "广东道", "New Town Plaza": "新城市广场", "Pacific Place": "太古广场"}
JP_ZH = {"Tokyo": "东京", "Kanagawa": "川崎", "Aichi": "名古屋", "Kyoto": "京都",
         "Osaka": "大阪", "Fukuoka": "福冈"}
JP_NAME_ZH = {"Ginza": "银座", "Shibuya": "涩谷", "Omotesando": "表参道", "Shinjuku": "新宿",
              "Kawasaki": "川崎", "Nagoya Sakae": "荣", "Kyoto": "京都",
              "Shinsaibashi": "心斋桥", "Umeda": "梅田", "Fukuoka Tenjin": "天神"}
US_ZH = {"New York": "纽约", "Brooklyn": "纽约", "Los Angeles": "洛杉矶", "Santa Monica": "圣莫尼卡",
         "Culver City": "洛杉矶", "Glendale": "格伦代尔", "Pasadena": "帕萨迪纳",
         "San Francisco": "旧金山", "Palo Alto": "帕洛阿尔托", "Cupertino": "库比蒂诺",
         "Santa Clara": "圣克拉拉", "San Jose": "圣何塞", "San Diego": "圣迭戈",
         "Costa Mesa": "科斯塔梅萨", "Irvine": "尔湾", "Newport Beach": "纽波特比奇",
         "Sacramento": "萨克拉门托", "Chicago": "芝加哥", "Seattle": "西雅图", "Bellevue": "贝尔维尤",
         "Boston": "波士顿", "Cambridge": "剑桥", "Washington": "华盛顿", "Miami": "迈阿密",
         "Miami Beach": "迈阿密海滩", "Orlando": "奥兰多", "Tampa": "坦帕", "Houston": "休斯敦",
         "Dallas": "达拉斯", "Austin": "奥斯汀", "San Antonio": "圣安东尼奥",
         "Las Vegas": "拉斯维加斯", "Philadelphia": "费城", "Pittsburgh": "匹兹堡",
         "Atlanta": "亚特兰大", "Denver": "丹佛", "Portland": "波特兰", "Honolulu": "檀香山",
         "Phoenix": "菲尼克斯", "Scottsdale": "斯科茨代尔", "Salt Lake City": "盐湖城",
         "St. Louis": "圣路易斯", "Kansas City": "堪萨斯城", "Nashville": "纳什维尔",
         "Charlotte": "夏洛特", "Columbus": "哥伦布", "Cincinnati": "辛辛那提",
         "Bloomington": "布卢明顿", "Indianapolis": "印第安纳波利斯", "Jacksonville": "杰克逊维尔",
         "McLean": "麦克莱恩", "Arlington": "阿灵顿", "Bethesda": "贝塞斯达", "Raleigh": "罗利"}
UK_ZH = {"London": "伦敦", "Kingston upon Thames": "伦敦", "Bromley": "伦敦", "Watford": "沃特福德",
         "Greenhithe": "格林海斯", "Grays": "格雷斯", "Brighton": "布莱顿",
         "Milton Keynes": "米尔顿凯恩斯", "Reading": "雷丁", "Cambridge": "剑桥",
         "Southampton": "南安普敦", "Bath": "巴斯", "Bristol": "布里斯托尔", "Exeter": "埃克塞特",
         "Cardiff": "加的夫", "Birmingham": "伯明翰", "Solihull": "索利哈尔",
         "Leicester": "莱斯特", "Nottingham": "诺丁汉", "Sheffield": "谢菲尔德", "Leeds": "利兹",
         "Hull": "赫尔", "Manchester": "曼彻斯特", "Liverpool": "利物浦", "Gateshead": "盖茨黑德",
         "Norwich": "诺里奇", "Glasgow": "格拉斯哥", "Edinburgh": "爱丁堡", "Aberdeen": "阿伯丁",
         "Belfast": "贝尔法斯特"}
AU_ZH = {"New South Wales": "悉尼", "Victoria": "墨尔本", "Queensland": "布里斯班",
         "Western Australia": "珀斯", "South Australia": "阿德莱德",
         "Australian Capital Territory": "堪培拉"}
AU_CITY_ZH = {"Charlestown": "纽卡斯尔", "Broadbeach Waters": "黄金海岸"}


def fallback_table(stores):
    """The last-resort lists: Chinese city name, "-", store name."""
    table = {"en_SG": list(SG_FALLBACK)}
    table["zh_CN"] = [(s["StoreNumber"], s["CityStoreName"]) for s in stores["cn"][:48]]
    table["zh_HK"] = [(s["StoreNumber"], "香港-" + HK_ZH[s["CityStoreName"]]) for s in stores["hk"]]
    jp = [s for s in stores["jp"] if s["StoreNumber"] != "R718"]
    table["ja_JP"] = [(s["StoreNumber"], "%s-%s" % (JP_ZH[s["Province"]],
                                                    JP_NAME_ZH[s["CityStoreName"][len(s["City"]) + 1:]]))
                      for s in jp]

    def named(lst, zh, count, key="City", alt=None):
        out = []
        for s in lst:
            city = (alt or {}).get(s["City"]) or zh.get(s[key])
            if not city:
                continue
            name = s["CityStoreName"][len(s["City"]) + 1:]
            out.append((s["StoreNumber"], "%s-%s" % (city, name)))
            if len(out) == count:
                break
        assert len(out) == count, (key, len(out))
        return out

    table["en_US"] = named(stores["us"], US_ZH, 67)
    table["en_GB"] = named(stores["uk"], UK_ZH, 33)
    table["en_AU"] = named(stores["au"], AU_ZH, 22, key="Province", alt=AU_CITY_ZH)
    return table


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
    stores = numbered_stores()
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
    table = fallback_table(stores)
    for locale, want in (("zh_CN", 48), ("zh_HK", 6), ("ja_JP", 10), ("en_SG", 3),
                         ("en_US", 67), ("en_GB", 33), ("en_AU", 22)):
        assert len(table[locale]) == want, locale
    write_fallback(table)


if __name__ == "__main__":
    main()

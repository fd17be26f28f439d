#!/usr/bin/python3
"""Writes the built-in sample table src/reporting/templates/titanic_train.csv: 891 synthetic
passengers with the columns, value counts and text forms of the public training table.

    tools/make_sample_table.py           writes the table
    tools/make_sample_table.py --check   regenerates it in memory, compares it byte for byte with
                                         the checked-in file and verifies every count on that file
"""
import collections
import csv
import io
import os
import random
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "..", "src", "reporting", "templates", "titanic_train.csv")
HEADER = "PassengerId,Pclass,Name,Sex,Age,SibSp,Parch,Ticket,Fare,Cabin,Embarked,Survived"
ROWS = 891
SEED = 891

SURNAMES = [
    "Abbing", "Ahlberg", "Allard", "Ansel", "Barlow", "Beckett", "Bramley", "Brennan", "Calder", "Carrow",
    "Dalby", "Danvers", "Eastwick", "Ellery", "Fairlie", "Fenwick", "Garrick", "Gilroy", "Hadley", "Harker",
    "Ingram", "Iverson", "Jessop", "Kealy", "Kendrick", "Lanning", "Larkin", "Maddox", "Marlow", "Merrick",
    "Nolan", "Norcott", "Oakes", "Pascoe", "Pellow", "Quarles", "Radley", "Renwick", "Sallow", "Selwyn",
    "Thorne", "Tolland", "Upham", "Vance", "Varley", "Wakely", "Wardle", "Yardley", "Yeo", "Zeller",
    "Hale-Moreton", "Lind-Asker", "Brandt", "Kovac", "Lindqvist", "Petrov", "Moreau", "Sauer", "Haugen", "Rask",
]
APOSTROPHE_SURNAMES = ["O'Dwyer", "O'Leary", "D'Arcy", "O'Rourke", "O'Neill"]
MALE = ["Albert", "Arthur", "Charles", "Edward", "Ernest", "Frederick", "George", "Harold", "Henry", "James",
        "John", "Joseph", "Karl", "Leonard", "Nils", "Oscar", "Percy", "Richard", "Samuel", "Thomas",
        "Walter", "William", "Anders", "Ivan", "Pierre"]
FEMALE = ["Ada", "Agnes", "Alice", "Annie", "Bertha", "Clara", "Dora", "Edith", "Elin", "Emily",
          "Florence", "Grace", "Hanna", "Ida", "Jane", "Kate", "Lily", "Mabel", "Margaret", "Mary",
          "Nora", "Olive", "Rose", "Sarah", "Sofia"]
NICKNAMES = ["Bert", "Nellie", "Jack", "Daisy", "Ted", "Molly", "Kitty", "Harry", "Bessie", "Sam"]
PREFIXES = ["A/5", "PC", "C.A.", "SOTON/OQ", "W./C.", "A/4", "S.O.C.", "F.C.C.", "CA", "SC/PARIS", "PP",
            "STON/O2.", "S.O./P.P.", "W/C", "A.5.", "C", "P/PP", "SOTON/O.Q.", "WE/P", "SC/AH"]
BLANK_PREFIXES = ["STON/O 2.", "SOTON/O 2.", "A/5 3.", "S.W./PP 4."]


def shuffled(rng, items):
    items = list(items)
    rng.shuffle(items)
    return items


def counted(pairs):
    return [value for value, count in pairs for _ in range(count)]


def decimal_text(rng, digits, top):
    """A number below `top` with exactly `digits` decimals, the last one not 0."""
    whole = rng.randrange(0, top)
    frac = "".join(str(rng.randrange(10)) for _ in range(digits - 1)) + str(rng.randrange(1, 10))
    return "%d.%s" % (whole, frac)


def tickets(rng):
    """891 tickets: 661 of digits only, 226 prefixed (13 with a blank in the prefix), 4 of one word;
    681 distinct values, 344 rows sharing theirs with another row."""
    used = set()

    def fresh(make):
        while True:
            value = make()
            if value not in used:
                used.add(value)
                return value

    def digits():
        n = rng.randrange(3, 8)
        return str(rng.randrange(10 ** (n - 1), 10 ** n))

    def prefixed(prefixes):
        return lambda: "%s %d" % (rng.choice(prefixes), rng.randrange(2, 3999999))

    # Shared groups (size, kind): 134 groups of 344 rows, the 4-row word among them.
    prefixed_groups = [2] * 25 + [3] * 6 + [4] * 3 + [5] + [6]                # 91 rows
    digit_groups = [2] * 66 + [3] * 18 + [4] * 7 + [5] * 3 + [6] + [7] * 2   # 249 rows
    values = ["LINE"] * 4
    for size in prefixed_groups[:-1]:
        values += [fresh(prefixed(PREFIXES))] * size
    values += [fresh(prefixed(BLANK_PREFIXES))] * prefixed_groups[-1]         # 6 blank-prefix rows
    for size in digit_groups:
        values += [fresh(digits)] * size
    values += [fresh(prefixed(BLANK_PREFIXES)) for _ in range(7)]            # 13 blank-prefix rows
    values += [fresh(prefixed(PREFIXES)) for _ in range(226 - 91 - 7)]
    values += [fresh(digits) for _ in range(661 - 249)]
    return shuffled(rng, values)


def cabins(rng):
    """687 empty cabins and 204 of 1-4 codes (180/16/6/2), 8 bare-letter codes, 147 distinct."""
    used = set()

    def code():
        while True:
            value = "%s%d" % (rng.choice("ABCDEFG"), rng.randrange(1, 149))
            if value not in used:
                used.add(value)
                return value

    def run(n):
        letter = rng.choice("BCDE")
        start = rng.randrange(2, 90)
        value = " ".join("%s%d" % (letter, start + 2 * i) for i in range(n))
        used.add(value)
        return value

    singles = [code() for _ in range(131)]
    values = singles + singles[:45] + ["T"] + ["D"] * 3                        # 180 rows, 133 distinct
    values += ["F G73"] * 2 + ["F E69", "F G63"]                              # two codes, bare F
    pairs = [run(2) for _ in range(7)]
    values += pairs + pairs[:5]                                               # 16 two-code rows
    triples = [run(3) for _ in range(3)]
    values += triples * 2 + [run(4)] * 2
    values += [""] * 687
    return shuffled(rng, values)


def names(rng, sexes):
    """One name per row, every one with one comma: 53 with an inner pair of undoubled quotes (33
    of them closing at the field's end), 143 with parentheses (one with two pairs), 9 with an
    apostrophe, 2 with a blank just inside an enclosing quote."""
    female_rows = [i for i, s in enumerate(sexes) if s == "female"]
    male_rows = [i for i, s in enumerate(sexes) if s == "male"]
    kinds = ["plain"] * len(sexes)
    female_order = shuffled(rng, female_rows)
    for i in female_order[:142]:
        kinds[i] = "paren"
    kinds[female_order[142]] = "paren2"
    rest = shuffled(rng, male_rows + female_order[143:])
    for kind, count in (("quote_end", 33), ("quote_mid", 20), ("apostrophe", 9), ("blank", 2)):
        for i in rest[:count]:
            kinds[i] = kind
        rest = rest[count:]

    out = []
    for sex, kind in zip(sexes, kinds):
        female = sex == "female"
        surname = rng.choice(APOSTROPHE_SURNAMES if kind == "apostrophe" else SURNAMES)
        given = rng.choice(FEMALE if female else MALE)
        title = rng.choice(["Mrs.", "Miss."] if female else ["Mr.", "Mr.", "Mr.", "Master.", "Dr.", "Rev."])
        if kind == "paren":
            text = "%s, Mrs. %s (%s %s)" % (surname, rng.choice(MALE), given, rng.choice(SURNAMES))
        elif kind == "paren2":
            text = "%s, Mrs. %s (%s) (%s %s)" % (surname, rng.choice(MALE), given, given, rng.choice(SURNAMES))
        elif kind == "quote_end":
            text = '%s, %s %s "%s"' % (surname, title, given, rng.choice(NICKNAMES))
        elif kind == "quote_mid":
            text = '%s, %s %s "%s" %s' % (surname, title, given, rng.choice(NICKNAMES), rng.choice(MALE))
        elif kind == "blank":
            text = " %s, %s %s" % (surname, title, given)
        else:
            text = "%s, %s %s" % (surname, title, given)
        out.append('"' + text + '"')
    return out


def generate():
    rng = random.Random(SEED)
    pclass = shuffled(rng, counted([("1", 216), ("2", 184), ("3", 491)]))
    sexes = shuffled(rng, counted([("male", 577), ("female", 314)]))
    ages = ["80", "1"] + [str(rng.randrange(1, 80)) for _ in range(687)]
    ages += ["%d.5" % rng.randrange(1, 71) for _ in range(18)]
    ages += ["0.42", "0.67", "0.75", "0.83", "0.92", "0.75", "0.83"] + [""] * 177
    ages = shuffled(rng, ages)
    sibsp = shuffled(rng, counted([("0", 608), ("1", 209), ("2", 28), ("3", 16), ("4", 18), ("5", 5), ("8", 7)]))
    parch = shuffled(rng, counted([("0", 678), ("1", 118), ("2", 80), ("3", 5), ("4", 4), ("5", 5), ("6", 1)]))
    fares = ["0"] * 15 + [str(rng.randrange(1, 300)) for _ in range(146)] + ["512.3292"]
    for digits, count in ((1, 144), (2, 186), (3, 109), (4, 290)):
        fares += [decimal_text(rng, digits, 264) for _ in range(count)]
    fares = shuffled(rng, fares)
    embarked = shuffled(rng, counted([("S", 644), ("C", 168), ("Q", 77), ("", 2)]))
    survived = shuffled(rng, counted([("0", 549), ("1", 342)]))
    columns = [pclass, names(rng, sexes), sexes, ages, sibsp, parch, tickets(rng), fares, cabins(rng),
               embarked, survived]
    lines = [HEADER] + [",".join([str(i + 1)] + [c[i] for c in columns]) for i in range(ROWS)]
    return "\n".join(lines)


def verify(text):
    """Asserts every form and count of the sample table on `text`."""
    assert re.fullmatch(r"[A-Za-z0-9 \"'(),\-./\n]*", text), "characters outside the allowed set"
    assert not text.endswith("\n")
    lines = text.split("\n")
    assert len(lines) == ROWS + 1 and all(lines), "892 non-empty lines"
    assert lines[0] == HEADER
    rows = list(csv.reader(io.StringIO(text)))[1:]
    assert len(rows) == ROWS and all(len(r) == 12 for r in rows), "12 fields per row"
    assert all(len(line.split(",")) == 13 for line in lines[1:]), "13 comma pieces per row"
    col = {name: [r[i] for r in rows] for i, name in enumerate(HEADER.split(","))}
    count = lambda name: collections.Counter(col[name])

    assert col["PassengerId"] == [str(i) for i in range(1, ROWS + 1)]
    assert count("Pclass") == {"1": 216, "2": 184, "3": 491}
    assert count("Sex") == {"male": 577, "female": 314}
    assert count("SibSp") == {"0": 608, "1": 209, "2": 28, "3": 16, "4": 18, "5": 5, "8": 7}
    assert count("Parch") == {"0": 678, "1": 118, "2": 80, "3": 5, "4": 4, "5": 5, "6": 1}
    assert count("Embarked") == {"S": 644, "C": 168, "Q": 77, "": 2}
    assert count("Survived") == {"0": 549, "1": 342}

    ages = col["Age"]
    assert ages.count("") == 177
    assert sum(bool(re.fullmatch(r"[1-9][0-9]*", a)) for a in ages) == 689
    assert sum(bool(re.fullmatch(r"[1-9][0-9]*\.5", a)) for a in ages) == 18
    assert sum(a in ("0.42", "0.67", "0.75", "0.83", "0.92") for a in ages) == 7
    values = [float(a) for a in ages if a]
    assert len(values) == 714 and min(values) == 0.42 and max(values) == 80

    fares = col["Fare"]
    assert sum(bool(re.fullmatch(r"0|[1-9][0-9]*", f)) for f in fares) == 161 and fares.count("0") == 15
    by_decimals = collections.Counter(len(f.split(".")[1]) for f in fares if "." in f)
    assert by_decimals == {1: 144, 2: 186, 3: 109, 4: 291}
    assert all(re.fullmatch(r"(0|[1-9][0-9]*)(\.[0-9]{0,3}[1-9])?", f) for f in fares)
    assert min(map(float, fares)) == 0 and max(map(float, fares)) == 512.3292

    tickets = col["Ticket"]
    digits = [t for t in tickets if re.fullmatch(r"[0-9]{3,7}", t)]
    prefixed = [t for t in tickets if re.fullmatch(r"[A-Za-z0-9./]+( [A-Za-z0-9./]+)? [0-9]+", t) and t not in digits]
    words = [t for t in tickets if re.fullmatch(r"[A-Z]+", t)]
    assert len(digits) == 661 and len(prefixed) == 226 and len(words) == 4 and len(set(words)) == 1
    assert sum(" " in t.rsplit(" ", 1)[0] for t in prefixed) == 13
    shared = collections.Counter(tickets)
    assert len(shared) == 681 and sum(n for n in shared.values() if n > 1) == 344

    cabins = [c for c in col["Cabin"] if c]
    assert len(cabins) == 204 and col["Cabin"].count("") == 687
    codes = [c.split(" ") for c in cabins]
    assert all(re.fullmatch(r"[A-Z]([0-9]{1,3})?", code) for cs in codes for code in cs)
    assert collections.Counter(len(cs) for cs in codes) == {1: 180, 2: 16, 3: 6, 4: 2}
    assert sum(len(code) == 1 for cs in codes for code in cs) == 8
    assert len(set(cabins)) == 147

    raw = [",".join(line.split(",")[2:4]) for line in lines[1:]]
    assert all(n.startswith('"') and n.endswith('"') for n in raw)
    inner = [n[1:-1] for n in raw]
    assert all(n.count(",") == 1 for n in inner)
    assert all('"' not in ",".join(line.split(",")[:2] + line.split(",")[4:]) for line in lines[1:])
    quoted = [n for n in inner if '"' in n]
    assert len(quoted) == 53 and all(n.count('"') == 2 and n.index('"') > n.index(",") for n in quoted)
    assert sum(n.endswith('"') for n in quoted) == 33
    parens = [n for n in inner if "(" in n]
    assert len(parens) == 143 and sum(n.count("(") == 2 for n in parens) == 1
    assert all(n.count("(") == n.count(")") for n in inner)
    assert sum("'" in n for n in inner) == 9
    assert sum(n.startswith(" ") or n.endswith(" ") for n in inner) == 2


def main(argv):
    text = generate()
    verify(text)
    if argv[1:] == ["--check"]:
        with open(TABLE, encoding="ascii", newline="") as f:
            stored = f.read()
        verify(stored)
        if stored != text:
            sys.exit("titanic_train.csv differs from what tools/make_sample_table.py writes")
        return
    if argv[1:]:
        sys.exit(__doc__)
    temporary = TABLE + ".tmp"
    with open(temporary, "w", encoding="ascii", newline="") as f:
        f.write(text)
    os.replace(temporary, TABLE)


if __name__ == "__main__":
    main(sys.argv)

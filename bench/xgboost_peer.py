#!/usr/bin/python3
"""python3-xgboost doing the work of a default compile on its table, as a user would run it.

    bench/xgboost_peer.py TABLE HEADER TRAIN_PERCENT DEPTH ETA ROUNDS PATIENCE [EMPTY]

Reads TABLE with pandas (HEADER 1: its first line names the columns; 0: headerless), the class in
its last column, splits its rows by a seeded permutation into TRAIN_PERCENT % for training and the
rest for validation, trains boosted trees of depth DEPTH with learning rate ETA for at most ROUNDS
rounds, stopping after PATIENCE rounds without a lower validation error (0: no early stop), predicts
every row with the kept rounds and prints the rounds kept, the accuracy over all rows and the
seconds its rounds took. EMPTY says what it trains on: `cleaned` (the default), the numbers
quvenor's cleaning writes and its build trains on (a word as the CRC-32 of its text, an empty
field as 0); `nan`, a word as its index among the column's sorted words and an empty field as a
missing value (NaN), which XGBoost's rounds handle apart and so take longer.
`compile_bench` times it from the interpreter's start; `compile_predictor_compare.py` reads tables
with `read_table`.
"""
import sys
import time
import zlib

import numpy as np
import pandas
import xgboost


def numbers(frame, words=None):
    """The frame's columns as a float64 matrix: in a column of words each word's index among
    `words[column]` (by default the column's own words, sorted), an empty field as NaN. Returns the
    matrix and the words of every column of words."""
    words = dict(words or {})
    columns = []
    for name in frame.columns:
        column = frame[name]
        if column.dtype.kind in 'biuf':
            columns.append(column.to_numpy(dtype=np.float64))
            continue
        known = words.setdefault(name, sorted(column.dropna().unique()))
        codes = pandas.Categorical(column, categories=known).codes.astype(np.float64)
        codes[codes < 0] = np.nan
        columns.append(codes)
    return np.column_stack(columns), words


def cleaned_numbers(frame):
    """The frame's columns as quvenor's cleaning writes them: a word as the CRC-32 of its UTF-8
    text, an empty field as 0."""
    columns = []
    for name in frame.columns:
        column = frame[name]
        if column.dtype.kind in 'biuf':
            columns.append(np.nan_to_num(column.to_numpy(dtype=np.float64), nan=0.0))
            continue
        codes = {word: float(zlib.crc32(str(word).encode())) for word in column.dropna().unique()}
        columns.append(column.map(codes).fillna(0.0).to_numpy(dtype=np.float64))
    return np.column_stack(columns)


def read_table(path, header, empty='nan'):
    """The attributes (`numbers`, or `cleaned_numbers` when `empty` is 'cleaned'), the class index
    of every row, the class names and the words."""
    table = pandas.read_csv(path, header=0 if header else None)
    classes, y = np.unique(table.iloc[:, -1].astype(str), return_inverse=True)
    if empty == 'cleaned':
        return cleaned_numbers(table.iloc[:, :-1]), y, classes, {}
    x, words = numbers(table.iloc[:, :-1])
    return x, y, classes, words


def params(classes, depth, eta):
    """The booster's parameters as the compile sets them."""
    return {'verbosity': 0, 'objective': 'multi:softprob', 'num_class': classes, 'max_depth': depth, 'eta': eta,
            'eval_metric': 'merror', 'seed': 0}


def main():
    path, header, train_percent, depth, eta, rounds, patience = sys.argv[1:8]
    empty = sys.argv[8] if len(sys.argv) > 8 else 'cleaned'
    if empty not in ('cleaned', 'nan'):
        raise SystemExit(__doc__)
    x, y, classes, _ = read_table(path, header == '1', empty)
    order = np.random.RandomState(0).permutation(len(x))
    cut = int(len(x) * float(train_percent) / 100)
    t, v = order[:cut], order[cut:]
    stop = int(patience) or None
    dtrain, dval = xgboost.DMatrix(x[t], label=y[t]), xgboost.DMatrix(x[v], label=y[v])
    started = time.monotonic()
    booster = xgboost.train(params(len(classes), int(depth), float(eta)), dtrain, int(rounds),
                            evals=[(dval, 'eval')], early_stopping_rounds=stop, verbose_eval=False)
    rounds_seconds = time.monotonic() - started
    kept = booster.best_iteration + 1 if stop else booster.num_boosted_rounds()
    predicted = booster.predict(xgboost.DMatrix(x), iteration_range=(0, kept)).argmax(axis=1)
    print(kept, float(np.mean(predicted == y)), round(rounds_seconds, 3))


if __name__ == '__main__':
    main()

# An independent torch + numpy rendering of the priming command in its plain mode (no balanced
# and no favoured batches), to check its trained weights weight for weight: the seeds and
# shuffles, the settings derived from the network risk, the attempts with their restarts, the
# epochs of mini-batch steps, the whole-set measurements, the best weights and the stop rules.
#
# Usage: priming_reference.py NETWORK TRAIN VAL RISK MAX_EPOCHS B B_PER_E
# NETWORK is the network file (its layers and biases are read; the weights are drawn anew), RISK
# the network overfit risk that the capacity measurement of the training table gives. Prints the
# number of attempts, the kept layers' weights and biases and the two kept accuracies.
import copy
import json
import math
import sys

import numpy as np
import torch


def array(tagged):
    a = tagged["__ndarray__"]
    return torch.tensor(a["data"], dtype=torch.float32).reshape(a["shape"])


def network(path):
    with open(path) as f:
        layers = json.load(f)["network"]["__network__"]["layers"]
    modules = []
    for layer in layers:
        if layer["kind"] == "ReLU":
            modules.append(torch.nn.ReLU())
            continue
        linear = torch.nn.Linear(layer["in_features"], layer["out_features"])
        linear.weight = torch.nn.Parameter(array(layer["weight"]))
        linear.bias = torch.nn.Parameter(array(layer["bias"]))
        modules.append(linear)
    return torch.nn.Sequential(*modules)


def accuracy(model, table):
    out = model(table[:, :-1].float())
    preds = torch.max(out, 1)[1] if out.shape[1] != 1 else out >= 0
    correct = torch.sum(preds.float().reshape(-1) == table[:, -1].reshape(-1).float())
    return float(correct.item()) / table.shape[0]


class EarlyStopping:
    def __init__(self, patience):
        self.patience, self.counter, self.best_score, self.early_stop = patience, 0, None, False

    def step(self, score):
        if self.best_score is None:
            self.best_score = score
        elif score <= self.best_score:
            self.counter += 1
            if self.counter >= self.patience:
                self.early_stop = True
        else:
            self.best_score, self.counter = score, 0


def train_model(model, criterion, optimizer, scheduler, train, val, max_epochs, batch_size, b_per_e,
                early_stopping, num_restarts, best_guess, min_train_acc=0.999):
    min_improvement_no_restart = 0.1 * (1.0 - best_guess)
    beat_max_for = 0
    best_model_wts = copy.deepcopy(model.state_dict())
    epoch, e_loss = 0, 999999999.0
    best_acc = accuracy(model, val)
    best_acc_to_report = best_acc
    best_train_acc = accuracy(model, train)
    while True:
        if epoch > 1:
            scheduler.step(e_loss)
        e_loss = 0.0
        model.train()
        for _ in range(b_per_e):
            indy = np.random.randint(0, train.shape[0], size=batch_size)
            rows = train[torch.from_numpy(indy)]
            inputs, labels = rows[:, :-1].float(), rows[:, -1].long().reshape(-1, 1)
            optimizer.zero_grad()
            outputs = model(inputs)
            if outputs.shape[1] == 1:
                loss = criterion(outputs, labels.float())
            else:
                loss = criterion(outputs, labels.reshape(-1).long())
            loss.backward()
            optimizer.step()
            e_loss = e_loss + loss.detach()
        epoch_acc = accuracy(model, train)
        if num_restarts > 0 and epoch == 4 and epoch_acc < best_guess + min_improvement_no_restart:
            return None
        model.eval()
        val_acc = accuracy(model, val)
        if val_acc > best_acc:
            best_acc, best_train_acc, best_acc_to_report = val_acc, epoch_acc, val_acc
            best_model_wts = copy.deepcopy(model.state_dict())
        early_stopping.step(round(100 * val_acc, 2))
        epoch += 1
        if epoch >= max_epochs or early_stopping.early_stop:
            break
        if epoch_acc > min_train_acc:
            beat_max_for += 1
        if beat_max_for > 5:
            break
    model.load_state_dict(best_model_wts)
    return model, best_acc_to_report, best_train_acc


def main():
    network_file, train_file, val_file = sys.argv[1:4]
    risk = float(sys.argv[4])
    max_epochs, b, b_per_e = (int(v) for v in sys.argv[5:8])
    ogmodel = network(network_file)  # a load draws nothing; the seeds come after it
    np.random.seed(0)
    torch.manual_seed(0)
    criterion = torch.nn.BCEWithLogitsLoss() if ogmodel[-1].out_features == 1 else torch.nn.CrossEntropyLoss()
    trainarr = np.loadtxt(train_file, delimiter=",", dtype="float32", ndmin=2)
    valarr = np.loadtxt(val_file, delimiter=",", dtype="float32", ndmin=2)
    train = torch.from_numpy(np.random.permutation(trainarr))
    val = torch.from_numpy(np.random.permutation(valarr))
    classes = np.trunc(trainarr[:, -1]).astype(np.int64)
    n_classes = len(np.unique(classes))
    np.random.seed(0)  # the capacity measurement of the training table
    classbalance = [float(np.sum(classes == c)) / len(classes) for c in np.unique(classes)]
    H = -1.0 * sum(p * (math.log(p) / math.log(2)) for p in classbalance)
    lr = max((1 - risk / 100) * 0.1, 0.001)
    epochs = int(max_epochs * n_classes * math.log(n_classes))
    attempts, num_restarts = 0, 4
    while True:
        attempts += 1
        torch.nn.init.xavier_uniform_(ogmodel[0].weight)
        if len(ogmodel) == 3:
            torch.nn.init.xavier_uniform_(ogmodel[2].weight)
        model = copy.deepcopy(ogmodel)
        optimizer = (torch.optim.Adam if risk < 101.0 else torch.optim.SGD)(model.parameters(), lr=lr)
        scheduler = torch.optim.lr_scheduler.ReduceLROnPlateau(
            optimizer, mode="min", factor=max(risk / 100 * 0.9, 0.1), patience=max(int(risk / 10), 2))
        early_stopping = EarlyStopping(max(int(20 * H / (math.log(n_classes) / math.log(2))), 5 * n_classes))
        result = train_model(model, criterion, optimizer, scheduler, train, val, epochs, min(b, train.shape[0]),
                             b_per_e, early_stopping, num_restarts, max(classbalance))
        if result is not None:
            break
        num_restarts -= 1
    model, val_accuracy, train_accuracy = result
    print("attempts", attempts)
    first, last = model[0], model[len(model) - 1]
    print("w_h", first.weight.detach().tolist())
    print("b_h", first.bias.detach().tolist())
    if len(model) == 3:
        print("w_o", last.weight.detach().tolist())
        print("b_o", last.bias.detach().tolist())
    print("accuracy", repr(train_accuracy), "val_accuracy", repr(val_accuracy))


main()

"""The oracle client of the cloud service tests: Python's http.client and ssl for the service,
xmlrpc.client for the backends it starts."""
import hashlib
import http.client
import json
import os
import ssl
import urllib.parse
import uuid
import xmlrpc.client


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class Cloud:
    def __init__(self, port, statedir):
        self.port = port
        self.statedir = statedir
        self.context = ssl.create_default_context(cafile=os.path.join(statedir, 'pem', 'ca.pem'))
        self.timeout = 60  # seconds for each request

    def call(self, method, path, headers=None, body=None, query=None):
        """(status, body bytes) of one request to /v0 + path."""
        connection = http.client.HTTPSConnection('localhost', self.port, context=self.context, timeout=self.timeout)
        target = '/v0' + path + ('' if query is None else '?' + urllib.parse.urlencode(query))
        connection.request(method, target, body=body, headers=headers or {})
        reply = connection.getresponse()
        data = reply.read()
        connection.close()
        return reply.status, data

    def json(self, method, path, **kwargs):
        status, data = self.call(method, path, **kwargs)
        return status, json.loads(data)

    def email_login(self, email, digest):
        return self.json('GET', '/login', headers={'activity': 'email_login', 'login': email, 'hash': digest})

    def user(self, userid, token, action, query=None):
        return self.json('GET', '/users/%s/%s' % (userid, action), headers={'token': token}, query=query)

    def upload(self, userid, token, filename, content, dirname=None):
        boundary = uuid.uuid4().hex
        body = ('--%s\r\nContent-Disposition: form-data; name="file"; filename="%s"\r\n'
                'Content-Type: application/octet-stream\r\n\r\n' % (boundary, filename)).encode()
        body += content + ('\r\n--%s--\r\n' % boundary).encode()
        headers = {'token': token, 'Content-Type': 'multipart/form-data; boundary=' + boundary}
        return self.json('POST', '/users/%s/upload' % userid, headers=headers, body=body,
                         query=None if dirname is None else {'dirname': dirname})

    def backend(self, rpcport):
        return xmlrpc.client.ServerProxy('https://localhost:%d/RPC2' % rpcport, context=self.context)
